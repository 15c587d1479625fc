#include "qel_app_utils/ui/components/qel_os_utils.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_chat_welcome_message.h"
#include "qel_gpt_app/widgets/qel_promt_field.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

class TestQelChatMessageWidget : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QelTheme::apply();
        QelCatalogue::instance().init(QelPaths::assetRoot());
    }

    void authorLineFollowsTheRole_data();
    void authorLineFollowsTheRole();
    void controlsRowHasCopyThenTheGivenControls();
    void streamingViewHasNoControlsAndGrows();
    void copyCopiesTheTextExactly();
    void promptGrowsToItsLimitThenScrolls();
    void enterStartsANewLineAndSendRunsOnSend();
    void welcomeTextStopsAtTenLines();
    void measuredHeightIsTheViewsHeight_data();
    void measuredHeightIsTheViewsHeight();
};

void TestQelChatMessageWidget::authorLineFollowsTheRole_data() {
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QColor>("color");
    QTest::newRow("bot") << int(QelChatRole::bot) << "assitant"
                         << "flutter_dash" << QelTheme::colors().primary;
    QTest::newRow("user") << int(QelChatRole::user) << "you"
                          << "account_circle" << QelTheme::colors().onSurface;
}

void TestQelChatMessageWidget::authorLineFollowsTheRole() {
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, icon);
    QFETCH(QColor, color);
    QelChatMessageWidget view(QelChatMessage(QelChatRole::Value(role), "текст", true), true);
    auto* author = view.findChild<QLabel*>("qelChatMessageAuthor");
    QCOMPARE(author->text(), qelTr(name));
    QCOMPARE(author->palette().color(QPalette::WindowText), color);
    QCOMPARE(author->font().weight(), QFont::ExtraBold);
    QCOMPARE(view.findChild<QLabel*>("qelChatMessageIcon")->property("iconName").toString(), icon);
    auto* text = view.findChild<QLabel*>("qelChatMessageText");
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
}

void TestQelChatMessageWidget::controlsRowHasCopyThenTheGivenControls() {
    QelChatMessageWidget alone(QelChatMessage(QelChatRole::bot, "a", true), true);
    QVERIFY(alone.copyButton());
    QCOMPARE(alone.findChild<QWidget*>("qelChatMessageControls")
                 ->findChildren<QAbstractButton*>()
                 .size(),
             1);

    auto* first = new QPushButton("1");
    auto* second = new QPushButton("2");
    QelChatMessageWidget view(QelChatMessage(QelChatRole::bot, "a", true), true, {first, second});
    auto* row = view.findChild<QWidget*>("qelChatMessageControls");
    auto* layout = row->layout();
    QCOMPARE(layout->indexOf(view.copyButton()), 0);
    QCOMPARE(layout->indexOf(first), 1);
    QCOMPARE(layout->indexOf(second), 2);
}

void TestQelChatMessageWidget::streamingViewHasNoControlsAndGrows() {
    QelChatMessageWidget view(QelChatMessage(QelChatRole::bot, "", false), false);
    view.resize(500, 100);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!view.copyButton());
    QVERIFY(!view.findChild<QWidget*>("qelChatMessageControls"));
    const int before = view.heightForWidth(500);
    view.appendText("Первая строка");
    view.appendText("\nВторая строка");
    QCOMPARE(view.text(), QString("Первая строка\nВторая строка"));
    QTRY_VERIFY(view.heightForWidth(500) > before); // once the layout has caught up
    view.replaceText("Одна");
    QCOMPARE(view.text(), QString("Одна"));
}

void TestQelChatMessageWidget::copyCopiesTheTextExactly() {
    QWidget window;
    window.resize(600, 300);
    auto* layout = new QVBoxLayout(&window);
    const QString text = "Строка один\nстрока два\n\n  с отступом";
    auto* view = new QelChatMessageWidget(QelChatMessage(QelChatRole::user, text, true), true);
    layout->addWidget(view);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    view->copyButton()->click();
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), text);
    QTRY_VERIFY(QelOsUtils::currentBanner(view));
    auto* message = QelOsUtils::currentBanner(view)->findChild<QLabel*>("qelBannerMessage");
    QVERIFY(message);
    QCOMPARE(message->text(), qelTr("copyComplete"));
}

void TestQelChatMessageWidget::promptGrowsToItsLimitThenScrolls() {
    QTextDocument controller;
    controller.setDocumentLayout(new QPlainTextDocumentLayout(&controller));
    QWidget window;
    window.resize(600, 800);
    auto* layout = new QVBoxLayout(&window);
    layout->addStretch(1);
    auto* field = new QelPromtField(&controller, [] {});
    layout->addWidget(field);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int oneLine = field->height();
    controller.setPlainText("1\n2\n3");
    QTRY_VERIFY(field->height() > oneLine);
    QStringList many;
    for (int i = 0; i < 60; ++i)
        many.append(QString::number(i));
    controller.setPlainText(many.join('\n'));
    QTRY_COMPARE(field->height(), QelPromtField::maxBoxHeight);
    QVERIFY(field->input()->verticalScrollBar()->maximum() > 0);
}

void TestQelChatMessageWidget::enterStartsANewLineAndSendRunsOnSend() {
    QTextDocument controller;
    int sent = 0;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QelPromtField(&controller, [&] { ++sent; });
    layout->addWidget(field);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(field->input()->hasFocus()); // takes the focus when shown
    QCOMPARE(field->input()->placeholderText(), qelTr("promtHint"));
    QTest::keyClicks(field->input(), "ab");
    QTest::keyClick(field->input(), Qt::Key_Return);
    QTest::keyClicks(field->input(), "c");
    QCOMPARE(controller.toPlainText(), QString("ab\nc"));
    QCOMPARE(sent, 0);
    field->sendButton()->click();
    QCOMPARE(sent, 1);
    // Ctrl+Enter sends (on either Enter key) and adds no line; Shift+Enter is a new line.
    QTest::keyClick(field->input(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(field->input(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    QCOMPARE(sent, 3);
    QTest::keyClick(field->input(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(sent, 3);
    QCOMPARE(controller.toPlainText(), QString("ab\nc\n"));
    QVERIFY(field->sendButton()->toolTip().contains(QStringLiteral("Ctrl+Enter")));
}

void TestQelChatMessageWidget::welcomeTextStopsAtTenLines() {
    QStringList lines;
    for (int i = 1; i <= 14; ++i)
        lines.append(QStringLiteral("строка %1").arg(i));
    QelChatWelcomeMessage welcome(lines.join('\n'));
    welcome.resize(500, 600);
    welcome.show();
    QVERIFY(QTest::qWaitForWindowExposed(&welcome));
    const QFontMetrics metrics(welcome.label()->font());
    QVERIFY(welcome.label()->height() <= metrics.lineSpacing() * 10);
    QVERIFY(welcome.label()->height() >= metrics.lineSpacing() * 9);
}

void TestQelChatMessageWidget::measuredHeightIsTheViewsHeight_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("width");
    const QString prose = QString("Ответ модели растёт на глазах. ").repeated(30);
    const QString lines = "первая\n\nтретья строка\n  с отступом";
    const QString longWord = QString("ABCDEFGH").repeated(40);
    const QString mixed = "English, русский, עברית و عربي 中文文本。";
    for (const int width : {300, 800}) {
        QTest::addRow("empty, %d", width) << QString() << int(QelChatRole::user) << width;
        QTest::addRow("prose, %d", width) << prose << int(QelChatRole::bot) << width;
        QTest::addRow("lines, %d", width) << lines << int(QelChatRole::user) << width;
        QTest::addRow("long word, %d", width) << longWord << int(QelChatRole::bot) << width;
        QTest::addRow("mixed, %d", width) << mixed << int(QelChatRole::bot) << width;
    }
}

// A list measures the messages out of view with one view; its figure is the height a view of
// that message has, and the view shows another message exactly as a new view would.
void TestQelChatMessageWidget::measuredHeightIsTheViewsHeight() {
    QFETCH(QString, text);
    QFETCH(int, role);
    QFETCH(int, width);
    const QelChatMessage message(QelChatRole::Value(role), text, true);
    QelChatMessageWidget view(message, true, {new QPushButton("x")});
    QelChatMessageWidget measuring(QelChatMessage(QelChatRole::bot, "a", false), true,
                                   {new QPushButton("x")});
    // An empty text is no text label: such a view has no height for width.
    const auto heightOf = [width](QWidget& w) {
        return w.hasHeightForWidth() ? w.heightForWidth(width) : w.sizeHint().height();
    };
    QCOMPARE(measuring.heightFor(text, width), heightOf(view));

    measuring.setMessage(message);
    QCOMPARE(measuring.text(), text);
    QCOMPARE(heightOf(measuring), heightOf(view));
    QCOMPARE(measuring.findChild<QLabel*>("qelChatMessageAuthor")->text(),
             view.findChild<QLabel*>("qelChatMessageAuthor")->text());
    QCOMPARE(measuring.findChild<QLabel*>("qelChatMessageIcon")->property("iconName"),
             view.findChild<QLabel*>("qelChatMessageIcon")->property("iconName"));
    QCOMPARE(measuring.findChild<QLabel*>("qelChatMessageText")->accessibleName(), text);
}

QTEST_MAIN(TestQelChatMessageWidget)
#include "tst_qel_chat_message_widget.moc"
