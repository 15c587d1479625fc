/*
 * Checks the dialogs that QelLauncher opens inside a window: their looks, what closes them, and
 * what the caller gets back. Each opening call returns a task that stays unfinished while the
 * dialog is open; the tests act on the card found through topmost() and then read the task with
 * QCoro::waitFor. A dialog closed with a value yields that value, and one dismissed in another way
 * yields an empty result. While a dialog is open, the content beneath it is disabled, and so is
 * any dialog it covers.
 */
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "tests/support/qel_shown_text.h"
#include "tests/support/qel_test_support.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

// A button that closes the dialog holding it with a value.
QPushButton* closingButton(const QString& text, const QVariant& value, bool filled = false) {
    auto* button = new QPushButton(text);
    // The label doubles as the object name, so a test can find the button by the text it shows.
    button->setObjectName(text);
    button->setProperty("qelFilled", filled);
    // The button is also the context object, so the connection ends with it. Passing it to close()
    // tells the launcher which dialog is meant.
    QObject::connect(button, &QPushButton::clicked, button,
                     [button, value] { QelLauncher::close(button, value); });
    return button;
}

// The caller owns the window, so a test can destroy it while a dialog is still open.
std::unique_ptr<QWidget> makeWindow() {
    auto window = std::make_unique<QWidget>();
    window->resize(720, 480);
    auto* layout = new QVBoxLayout(window.get());
    auto* page = new QLabel(QStringLiteral("Содержимое страницы под диалогом"));
    page->setAlignment(Qt::AlignCenter);
    layout->addWidget(page);
    window->show();
    return window;
}

void clickScrimCorner(QWidget* window) {
    QWidget* scrim = window->findChild<QWidget*>(QStringLiteral("qelDialogScrim"));
    QVERIFY(scrim);
    // Six pixels in from the top left corner is well clear of the card, which sits in the middle
    // of the window, so the click lands on the scrim itself.
    QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(6, 6));
}

} // namespace

class TestQelLauncher : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests. The catalogue has to be loaded first, because the tests compare
    // translated texts such as the logout question.
    void initTestCase() {
        QelTheme::apply();
        QelCatalogue::instance().init(QelPaths::assetRoot());
    }

    void simpleDialogShowsTextAndActionsInOrder() {
        auto window = makeWindow();
        auto task = QelLauncher::simpleDialog(
            window.get(),
            {closingButton(qelTr("cancel"), false), closingButton(qelTr("logout"), true, true)},
            qelTr("confirmLogout"));
        // Open as soon as the call returns.
        QWidget* card = QelLauncher::topmost(window.get());
        QVERIFY(card);
        QVERIFY(card->isVisible());
        auto* text = card->findChild<QLabel*>(QStringLiteral("qelDialogText"));
        QVERIFY(text);
        QCOMPARE(text->text(), QStringLiteral("Выйти из аккаунта?"));
        QVERIFY(text->alignment() & Qt::AlignHCenter);
        auto* row = card->findChild<QWidget*>(QStringLiteral("qelDialogActions"));
        QVERIFY(row);
        QStringList order;
        // Items without a widget, such as stretches, give null and are passed over, so only the
        // buttons count towards the order.
        for (int i = 0; i < row->layout()->count(); ++i)
            if (auto* b = qobject_cast<QPushButton*>(row->layout()->itemAt(i)->widget()))
                order << b->text();
        QCOMPARE(order, QStringList({QStringLiteral("Отмена"), QStringLiteral("Выйти")}));
        // The card sits in the middle of the window.
        const QPoint centre = card->geometry().center();
        // One pixel of tolerance allows for integer rounding: a card 300 wide in a window of 720
        // spans 210 to 509, and its centre comes out as 359, not 360.
        QVERIFY(qAbs(centre.x() - window->width() / 2) <= 1);
        QVERIFY(qAbs(centre.y() - window->height() / 2) <= 1);
        // The dialog is visible, but the caller is still waiting: the task finishes only once
        // something closes the dialog.
        QVERIFY(!task.isReady());
        QelTestSupport::saveScreenshot(window.get(), QStringLiteral("qel_launcher_simple_dialog"));

        QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("Выйти")), Qt::LeftButton);
        const auto result = QCoro::waitFor(task);
        QVERIFY(result.has_value());
        QCOMPARE(result->toBool(), true);
        // The result can arrive before the overlay is deleted, so its removal is polled.
        QTRY_VERIFY(!window->findChild<QWidget*>(QStringLiteral("qelDialogScrim")));
    }

    void simpleDialogTextIsNeverMarkup() {
        // The text may quote an error's description: it shows as written.
        auto window = makeWindow();
        // As rich text this would show a bold x and try to load an image. The comparison below
        // needs every tag to stay visible as plain characters.
        const QString text = QStringLiteral("Ошибка: <b>x</b><img src=\"probe.png\">");
        auto task = QelLauncher::simpleDialog(window.get(), {}, text);
        QWidget* card = QelLauncher::topmost(window.get());
        QVERIFY(card);
        QCOMPARE(qelShownText(card->findChild<QLabel*>(QStringLiteral("qelDialogText"))), text);
        // No value is passed to closeTopmost, so the task ends with an empty result.
        QVERIFY(QelLauncher::closeTopmost(window.get()));
        QVERIFY(!QCoro::waitFor(task).has_value());
    }

    void dismissWithoutResult_data() {
        QTest::addColumn<bool>("useEscape");
        QTest::newRow("click on the scrim") << false;
        QTest::newRow("escape") << true;
    }

    void dismissWithoutResult() {
        QFETCH(bool, useEscape);
        auto window = makeWindow();
        auto task = QelLauncher::simpleDialog(
            window.get(), {closingButton(qelTr("logout"), true)}, qelTr("confirmLogout"));
        QWidget* card = QelLauncher::topmost(window.get());
        QVERIFY(card);
        // A click on the card itself keeps the dialog open.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(10, 10));
        QCoreApplication::processEvents();
        // The click on the card must not pass through to the scrim behind it, where it would count
        // as a dismissal.
        QVERIFY(QelLauncher::topmost(window.get()));
        if (useEscape) {
            // The key goes to whatever has the focus, so this also relies on the dialog having
            // taken the focus when it opened.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else {
            clickScrimCorner(window.get());
        }
        const auto result = QCoro::waitFor(task);
        QVERIFY(!result.has_value());
    }

    void widgetDialogWithoutTitle() {
        auto window = makeWindow();
        auto* content = new QLabel(QStringLiteral("Только содержимое, без заголовка"));
        auto task = QelLauncher::widgetDialog(window.get(), content);
        QWidget* card = QelLauncher::topmost(window.get());
        QVERIFY(card);
        // Parts that were not asked for are not created at all, rather than created and hidden.
        QVERIFY(!card->findChild<QWidget*>(QStringLiteral("qelDialogTitle")));
        QVERIFY(!card->findChild<QWidget*>(QStringLiteral("qelDialogActions")));
        // The content widget itself is placed inside the card, not a copy, so the caller's pointer
        // stays usable while the dialog is open.
        QVERIFY(card->isAncestorOf(content));
        QVERIFY(content->isVisible());
        clickScrimCorner(window.get());
        QVERIFY(!QCoro::waitFor(task).has_value());
    }

    void widgetDialogContentClosesWithValue() {
        auto window = makeWindow();
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        auto* field = new QLineEdit(QStringLiteral("500"));
        field->setObjectName(QStringLiteral("amount"));
        layout->addWidget(field);
        auto* ok = new QPushButton(qelTr("continue"));
        ok->setProperty("qelFilled", true);
        // The field is read when the button is clicked, so an amount edited in the open dialog
        // would be the one returned.
        QObject::connect(ok, &QPushButton::clicked, ok,
                         [ok, field] { QelLauncher::close(ok, field->text()); });
        layout->addWidget(ok);
        auto* title = new QLabel(qelTr("pay.topUp"));
        auto task = QelLauncher::widgetDialog(window.get(), content, title);
        QWidget* card = QelLauncher::topmost(window.get());
        // Compares pointers: the label passed in is itself the title and is given the object name.
        QCOMPARE(card->findChild<QLabel*>(QStringLiteral("qelDialogTitle")), title);
        QelTestSupport::saveScreenshot(window.get(), QStringLiteral("qel_launcher_widget_dialog"));
        QTest::mouseClick(ok, Qt::LeftButton);
        const auto result = QCoro::waitFor(task);
        QVERIFY(result.has_value());
        QCOMPARE(result->toString(), QStringLiteral("500"));
    }

    void tallContentScrollsInsideTheWindow() {
        auto window = makeWindow();
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        // Forty rows in a window 480 high would leave 12 pixels for each, spacing included, which
        // is too little for a line of text, so the content has to scroll.
        for (int i = 1; i <= 40; ++i)
            layout->addWidget(new QLabel(QStringLiteral("Строка %1").arg(i)));
        auto task =
            QelLauncher::widgetDialog(window.get(), content, new QLabel(qelTr("pay.topUp")));
        QCoreApplication::processEvents();
        QWidget* card = QelLauncher::topmost(window.get());
        QVERIFY(card->geometry().top() >= 0);
        // QRect::bottom() is the last row inside the rectangle, so 479 is the largest value that
        // still fits a window 480 high.
        QVERIFY(card->geometry().bottom() < window->height());
        auto* body = card->findChild<QScrollArea*>(QStringLiteral("qelDialogBody"));
        QVERIFY(body);
        // A maximum above zero means that the content is taller than the visible part of the body.
        QVERIFY(body->verticalScrollBar()->maximum() > 0);
        QelTestSupport::saveScreenshot(window.get(), QStringLiteral("qel_launcher_tall_dialog"));
        QVERIFY(QelLauncher::closeTopmost(window.get()));
        QVERIFY(!QCoro::waitFor(task).has_value());
    }

    void overlayFollowsWindowResize() {
        auto window = makeWindow();
        auto task = QelLauncher::widgetDialog(window.get(), new QLabel(QStringLiteral("x")));
        // The dialog is already open when the size changes. The new centre is half of 1000 by 700,
        // that is 500 and 350.
        window->resize(1000, 700);
        QCoreApplication::processEvents();
        QWidget* scrim = window->findChild<QWidget*>(QStringLiteral("qelDialogScrim"));
        QCOMPARE(scrim->geometry(), window->rect());
        const QPoint centre = QelLauncher::topmost(window.get())->geometry().center();
        QVERIFY(qAbs(centre.x() - 500) <= 1);
        QVERIFY(qAbs(centre.y() - 350) <= 1);
        QVERIFY(QelLauncher::closeTopmost(window.get()));
        QVERIFY(!QCoro::waitFor(task).has_value());
    }

    void closeTopmostClosesOnlyTheNewest() {
        auto window = makeWindow();
        auto first = QelLauncher::widgetDialog(window.get(), new QLabel(QStringLiteral("1")));
        QWidget* firstCard = QelLauncher::topmost(window.get());
        auto second = QelLauncher::widgetDialog(window.get(), new QLabel(QStringLiteral("2")));
        QVERIFY(QelLauncher::topmost(window.get()) != firstCard);
        // The value goes to the newest dialog alone: second completes with 2, while first stays
        // open and becomes the topmost again.
        QVERIFY(QelLauncher::closeTopmost(window.get(), 2));
        QCOMPARE(QCoro::waitFor(second)->toInt(), 2);
        QCOMPARE(QelLauncher::topmost(window.get()), firstCard);
        QVERIFY(!first.isReady());
        // A control outside every dialog closes none.
        QLabel outside;
        // The return value says whether a dialog was closed. This label has no dialog around it,
        // so the answer is false and the first dialog stays open.
        QVERIFY(!QelLauncher::close(&outside, 1));
        QVERIFY(QelLauncher::closeTopmost(window.get()));
        QVERIFY(!QCoro::waitFor(first).has_value());
    }

    void enterPressesTheDefaultAction_data() {
        QTest::addColumn<int>("markedDefault"); // -1: none marked
        QTest::addColumn<int>("tabs");          // Tab presses before Enter
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("last action by default") << -1 << 0 << QVariant(2);
        QTest::newRow("the action marked default") << 0 << 0 << QVariant(1);
        // The focus starts on the layer, outside the buttons, so one Tab reaches "one". Enter then
        // presses that button instead of the default, "two".
        QTest::newRow("the button in focus") << -1 << 1 << QVariant(1);
        // Three Tabs go to "one", to "two" and back to "one", so the result is 1. Without
        // wrapping, the focus would leave the card and fail the check in the loop.
        QTest::newRow("Tab wraps around inside") << -1 << 3 << QVariant(1);
    }
    void enterPressesTheDefaultAction() {
        QFETCH(int, markedDefault);
        QFETCH(int, tabs);
        QFETCH(QVariant, expected);
        auto window = makeWindow();
        // A button under the dialog gives Tab somewhere wrong to go, and shows whether the
        // window's content is switched off and on again.
        auto* beneath = new QPushButton(QStringLiteral("Под диалогом"), window.get());
        window->layout()->addWidget(beneath);
        QList<QWidget*> actions{closingButton(QStringLiteral("one"), 1),
                                closingButton(QStringLiteral("two"), 2)};
        if (markedDefault >= 0)
            static_cast<QPushButton*>(actions[markedDefault])->setDefault(true);
        auto task = QelLauncher::simpleDialog(window.get(), actions, qelTr("confirmLogout"));
        QWidget* card = QelLauncher::topmost(window.get());
        QVERIFY(!beneath->isEnabled());
        // The card's parent is the layer that covers the window. Keys are sent there until a Tab
        // has moved the focus.
        QWidget* focused = card->parentWidget();
        for (int i = 0; i < tabs; ++i) {
            QTest::keyClick(focused, Qt::Key_Tab);
            // Each Tab must be sent to the widget that now has the focus, or the next step would
            // start from the wrong place.
            focused = window->focusWidget();
            QVERIFY(focused && card->isAncestorOf(focused));
        }
        QTest::keyClick(focused, Qt::Key_Return);
        const auto result = QCoro::waitFor(task);
        QVERIFY(result.has_value());
        QCOMPARE(*result, expected);
        QVERIFY(beneath->isEnabled());
    }

    void enterClosesADialogWithoutControls() {
        auto window = makeWindow();
        auto task = QelLauncher::widgetDialog(window.get(),
                                              new QLabel(qelTr("app.promptMessageEmpty")));
        // Key_Enter is the key on the numeric pad, while the test above uses Key_Return, so the
        // two together cover both keys.
        QTest::keyClick(QelLauncher::topmost(window.get())->parentWidget(), Qt::Key_Enter);
        QVERIFY(!QCoro::waitFor(task).has_value());
    }

    void whatLiesBeneathIsOutOfReach() {
        auto window = makeWindow();
        auto* beneath = new QPushButton(QStringLiteral("Доступна"), window.get());
        auto* keptOff = new QPushButton(QStringLiteral("Выключена"), window.get());
        // Switched off before any dialog opens, to show that closing the dialogs restores the
        // earlier state instead of enabling everything.
        keptOff->setEnabled(false);
        window->layout()->addWidget(beneath);
        window->layout()->addWidget(keptOff);
        QTRY_VERIFY(beneath->isVisible());
        int presses = 0;
        QObject::connect(beneath, &QPushButton::clicked, beneath, [&presses] { ++presses; });
        // A shortcut of the window's content is out of reach too.
        window->activateWindow();
        // Qt fires a window shortcut only in the active window. Without this wait, the zero count
        // below could pass for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F5), beneath);
        shortcut->setContext(Qt::WindowShortcut);
        int shortcuts = 0;
        QObject::connect(shortcut, &QShortcut::activated, beneath, [&shortcuts] { ++shortcuts; });
        auto first = QelLauncher::widgetDialog(window.get(), new QLabel(QStringLiteral("1")));
        // Kept now, because once the second dialog opens, topmost() no longer leads to the first.
        QWidget* firstLayer = QelLauncher::topmost(window.get())->parentWidget();
        QVERIFY(!beneath->isEnabled());
        QTest::keyClick(firstLayer, Qt::Key_F5);
        QCOMPARE(shortcuts, 0);
        // A press from assistive technology does nothing while covered.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(beneath);
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTest::qWait(200); // a reader's press is an animated click
        QCOMPARE(presses, 0);
        QVERIFY(iface->state().disabled);

        // A second dialog covers the first; closing the lower one uncovers nothing.
        auto second = QelLauncher::widgetDialog(window.get(), new QLabel(QStringLiteral("2")));
        QVERIFY(!firstLayer->isEnabled());
        // Any widget inside a dialog can name it, so a label in the covered layer closes the lower
        // dialog, although it is disabled and not the topmost.
        QVERIFY(QelLauncher::close(firstLayer->findChild<QLabel*>()));
        QVERIFY(!QCoro::waitFor(first).has_value());
        // The second dialog still covers the window, so the button has to stay disabled until that
        // one closes as well.
        QVERIFY(!beneath->isEnabled());
        QVERIFY(QelLauncher::closeTopmost(window.get()));
        QVERIFY(!QCoro::waitFor(second).has_value());
        QVERIFY(beneath->isEnabled());
        // What was off before stays off.
        QVERIFY(!keptOff->isEnabled());
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Exactly one press: the action works again, and the one tried while the button was
        // covered was dropped, not saved for later.
        QTRY_COMPARE(presses, 1);
        QTest::keyClick(window.get(), Qt::Key_F5);
        // The same key did nothing while the dialog was open, so this proves that the shortcut
        // itself works and was only held back.
        QCOMPARE(shortcuts, 1);
    }

    void screenGoneClosesWithNone() {
        auto window = makeWindow();
        auto* screen = new QLabel(QStringLiteral("Экран"), window.get());
        // Opened from a label inside the window, not from the window, so the dialog's life can be
        // tied to a part that goes away while the window stays.
        auto task = QelLauncher::widgetDialog(screen, new QLabel(QStringLiteral("x")));
        delete screen;
        // Polled, because the dialog may close only on a later pass of the event loop after the
        // label is deleted.
        QTRY_VERIFY(task.isReady());
        QVERIFY(!QCoro::waitFor(task).has_value());
        QTRY_VERIFY(!window->findChild<QWidget*>(QStringLiteral("qelDialogScrim")));
        // The window's own content is within reach again.
        QVERIFY(window->findChild<QLabel*>()->isEnabled());
    }

    void windowGoneCompletesWithNone() {
        auto window = makeWindow();
        auto task = QelLauncher::widgetDialog(window.get(), new QLabel(QStringLiteral("x")));
        // Destroys the overlay together with its window. The waiting caller must still be
        // released, or waitFor below would never return.
        window.reset();
        QVERIFY(!QCoro::waitFor(task).has_value());
    }
};

QTEST_MAIN(TestQelLauncher)
#include "tst_qel_launcher.moc"
