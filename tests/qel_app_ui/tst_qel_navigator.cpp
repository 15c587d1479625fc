/*
 * Drives a page stack laid over a window: a push returns a pending task, and the task finishes
 * when its page is popped, holding the popped value or none. The tests build a window, push pages
 * on it and end them by a click, a key, a direct pop or the deletion of the pushing widget, then
 * read the outcome with QCoro::waitFor. Theme and catalogue are set up once beforehand, because
 * the page title, the save button and the expected back arrow name depend on catalogue texts.
 */
#include "qel_app_utils/ui/components/qel_navigator.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/ui/components/qel_title_bar.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "tests/support/qel_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// A settings-like page: title bar with back arrow and a save action returning a value.
QWidget* makePage(QPushButton** save) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settingsPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QelTitleBar(qelTr("chatSettingsScreenTitle"));
    *save = new QPushButton(qelTr("app.save"));
    (*save)->setProperty("qelFilled", true);
    // The capture copies the button pointer, because `save` is the address of a caller's variable
    // that may be gone when the click comes. The button also serves as the widget from which pop
    // finds the page to end.
    QObject::connect(*save, &QPushButton::clicked, *save,
                     [s = *save] { QelNavigator::pop(s, QStringLiteral("saved")); });
    bar->addAction(*save);
    layout->addWidget(bar);
    auto* body = new QLabel(QStringLiteral("Параметры генерации"));
    body->setAlignment(Qt::AlignCenter);
    layout->addWidget(body, 1);
    return page;
}

} // namespace

class TestQelNavigator : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QelTheme::apply();
        QelCatalogue::instance().init(QelPaths::assetRoot());
    }

    // The two flags choose one way out: save clicks the save button, escape sends the key, and
    // neither clicks the back arrow.
    void saveReturnsResultBackReturnsNone_data() {
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("escape");
        QTest::newRow("save") << true << false;
        QTest::newRow("back arrow") << false << false;
        QTest::newRow("escape") << false << true;
    }

    void saveReturnsResultBackReturnsNone() {
        QFETCH(bool, save);
        QFETCH(bool, escape);
        QWidget window;
        window.resize(800, 600);
        auto* below = new QLabel(QStringLiteral("Экран чата"), &window);
        window.show();
        QPushButton* saveButton = nullptr;
        QWidget* page = makePage(&saveButton);
        // The task stays unawaited here, so the test can act on the page while it is still open.
        auto task = QelNavigator::push(below, page);
        // The page covers the whole window at once.
        QCOMPARE(QelNavigator::topmost(&window), page);
        QWidget* layer = window.findChild<QWidget*>(QStringLiteral("qelNavigatorPage"));
        QVERIFY(layer);
        // The layer is measured against the window, although the widget that pushed the page is
        // just a label inside it.
        QCOMPARE(layer->geometry(), window.rect());
        QVERIFY(page->isVisible());
        if (save)
            QelTestSupport::saveScreenshot(&window, QStringLiteral("qel_navigator_page"));
        auto* back = page->findChild<QToolButton*>(QStringLiteral("qelBackButton"));
        QVERIFY(back);
        QCOMPARE(back->accessibleName(), QStringLiteral("Назад"));

        // The screen beneath is out of reach while the page is up.
        QVERIFY(!below->isEnabled());
        if (escape)
            QTest::keyClick(page, Qt::Key_Escape);
        else
            QTest::mouseClick(save ? static_cast<QAbstractButton*>(saveButton) : back,
                              Qt::LeftButton);
        // Runs the event loop until the page has ended. The optional holds a value in the save row
        // and is empty for the back arrow and escape.
        const auto result = QCoro::waitFor(task);
        QCOMPARE(result.has_value(), save);
        if (save)
            QCOMPARE(result->toString(), QStringLiteral("saved"));
        // Polled, since the layer may outlive the end of the task by some turns of the event loop.
        QTRY_VERIFY(!window.findChild<QWidget*>(QStringLiteral("qelNavigatorPage")));
        QVERIFY(!QelNavigator::topmost(&window));
        QVERIFY(below->isEnabled());
    }

    // Deleting the pushing widget has to finish the task with no value; otherwise code awaiting it
    // would wait for ever.
    void pageGoesWithTheScreenThatPushedIt() {
        QWidget window;
        window.resize(640, 480);
        auto* screen = new QLabel(QStringLiteral("Экран чата"), &window);
        window.show();
        auto task = QelNavigator::push(screen, new QLabel(QStringLiteral("Настройки")));
        delete screen;
        QTRY_VERIFY(task.isReady());
        QVERIFY(!QCoro::waitFor(task).has_value());
        QTRY_VERIFY(!window.findChild<QWidget*>(QStringLiteral("qelNavigatorPage")));
    }

    void pageFollowsResizeAndStacks() {
        QWidget window;
        window.resize(640, 480);
        window.show();
        auto first = QelNavigator::push(&window, new QLabel(QStringLiteral("1")));
        auto* second = new QLabel(QStringLiteral("2"));
        auto secondTask = QelNavigator::push(&window, second);
        window.resize(900, 700);
        QCoreApplication::processEvents();
        // The upper page's layer must have grown from 640x480 to 900x700 with the window, though
        // it was pushed at the old size.
        QCOMPARE(second->parentWidget()->geometry(), window.rect());
        QCOMPARE(QelNavigator::topmost(&window), second);
        // Back arrow outside any pushed page pops nothing.
        QelTitleBar loose(QStringLiteral("x"));
        QVERIFY(!QelNavigator::pop(&loose));
        // Ends the upper page alone: its task yields 2 while the first task stays pending.
        QVERIFY(QelNavigator::pop(second, 2));
        QCOMPARE(QCoro::waitFor(secondTask)->toInt(), 2);
        QVERIFY(!first.isReady());
        // With the second page gone, topmost gives the first one, and a pop without a value leaves
        // its result empty.
        QVERIFY(QelNavigator::pop(QelNavigator::topmost(&window)));
        QVERIFY(!QCoro::waitFor(first).has_value());
    }
};

QTEST_MAIN(TestQelNavigator)
#include "tst_qel_navigator.moc"
