#include "devserver/dev_server.h"
#include "qel_app_utils/ui/components/qel_accessible.h"
#include "qel_app_utils/ui/components/qel_focus_ring.h"
#include "qel_app_utils/ui/components/qel_os_utils.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_chat_welcome_message.h"
#include "qel_gpt_app/widgets/qel_layout_cache.h"
#include "qel_gpt_app/widgets/qel_markdown_view.h"
#include "qel_gpt_app/widgets/qel_promt_field.h"
#include "tests/support/qel_test_support.h"
#include "tests/support/qel_url_catcher.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleHyperlinkInterface>
#include <QAccessibleTextInterface>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// The position of the first character of the link to `href` in the document.
QCoro::Task<> prepareThenMark(QString text, QFont font, int width, bool* done) {
    co_await QelLayoutCache::shared()->prepared(text, QelLayoutCache::Mode::answer, font, width);
    *done = true;
}

int anchorPosition(QTextDocument* document, const QString& href) {
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorHref() == href)
                return it.fragment().position();
    return -1;
}

} // namespace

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
    void answerIsRenderedUserTextIsNot();
    void userTextWithoutSpacesWrapsAnywhere_data();
    void userTextWithoutSpacesWrapsAnywhere();
    void markdownTableCodeAndLinks();
    void onlyWebLinksAreOpened_data();
    void onlyWebLinksAreOpened();
    void renderedTextIsSelectedAndCopied();
    void keyboardWalksTheLinks();
    void preparedAnswerIsShownWithoutBuildingAgain();
    void givenCacheMeasuresAndShows();
    void readersGetTheTextShown_data();
    void readersGetTheTextShown();
    void answerLinksAreLinkObjects();
    void answerIsSelectedFromTheKeyboard();
    void streamingAnswerIsReadAsItGrows();
    void answerIsReadLineByLine();
    void veryLongUserMessageIsLaidOutAwayAndReadAsText();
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
    // Selectable: Select All takes the whole text.
    auto* text = view.findChild<QelMarkdownView*>("qelChatMessageText");
    QVERIFY(text);
    QTest::keySequence(text, QKeySequence::SelectAll);
    QCOMPARE(text->selectedText(), QString("текст"));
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
        QTest::addRow("markdown, %d", width)
            << "# Заголовок\n\nТекст с **жирным** и `кодом`.\n\n| a | b |\n|---|---|\n"
               "| 1 | 2 |\n\n```cpp\nint main() { return 0; }\n// " +
                   QString("x").repeated(120) + "\n```\n\n- один\n- два\n"
            << int(QelChatRole::bot) << width;
        QTest::addRow("markdown as typed, %d", width) << "# Не заголовок\n\n| a |\n|---|\n"
                                                      << int(QelChatRole::user) << width;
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
    QCOMPARE(measuring.heightFor(message, width), heightOf(view));

    measuring.setMessage(message);
    QCOMPARE(measuring.text(), text);
    QCOMPARE(heightOf(measuring), heightOf(view));
    QCOMPARE(measuring.findChild<QLabel*>("qelChatMessageAuthor")->text(),
             view.findChild<QLabel*>("qelChatMessageAuthor")->text());
    QCOMPARE(measuring.findChild<QLabel*>("qelChatMessageIcon")->property("iconName"),
             view.findChild<QLabel*>("qelChatMessageIcon")->property("iconName"));
    // Readers read the message now shown, as shown.
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(&measuring)->child(0);
    QCOMPARE(shown->textInterface()->text(0, -1), QelChatMessageWidget::readableText(message));
}

// The model's finished answer is Markdown; what the user typed is shown as typed. One view
// shows either in turn (a list reuses its views).
void TestQelChatMessageWidget::answerIsRenderedUserTextIsNot() {
    const QString text = "**жирный** и `код`";
    QelChatMessageWidget view(QelChatMessage(QelChatRole::bot, text, true), true);
    QVERIFY(view.markdownView());
    QCOMPARE(view.markdownView()->answer()->toPlainText(), QString("жирный и код"));
    QCOMPARE(view.text(), text);

    view.setMessage(QelChatMessage(QelChatRole::user, text, true));
    QVERIFY(!view.markdownView());
    auto* typed = view.findChild<QelMarkdownView*>("qelChatMessageText");
    QVERIFY(!typed->isHidden());
    QCOMPARE(typed->answer()->toPlainText(), text);
    QVERIFY(typed->answer()->codeFrames().isEmpty());

    view.setMessage(QelChatMessage(QelChatRole::bot, "# Снова ответ", true));
    QCOMPARE(view.markdownView(), typed);
    QCOMPARE(view.markdownView()->answer()->toPlainText(), QString("Снова ответ"));
}

void TestQelChatMessageWidget::userTextWithoutSpacesWrapsAnywhere_data() {
    QTest::addColumn<QString>("text");
    QString base64;
    const QString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 2000; ++i)
        base64 += alphabet[(i * 37 + i / 7) % alphabet.size()];
    QTest::newRow("base64") << base64;
    QTest::newRow("long URL") << "Смотри https://example.org/" +
                                     QString("path-segment/").repeated(60) +
                                     "?q=" + QString("x").repeated(300);
}

// What the user typed wraps as an answer does: a run without spaces (base64, a long address)
// breaks where the line ends instead of running past the message's edge, and the list measures
// the message as it is shown.
void TestQelChatMessageWidget::userTextWithoutSpacesWrapsAnywhere() {
    QFETCH(QString, text);
    const int width = 600;
    QWidget window;
    window.resize(width, 1600);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    const QelChatMessage message(QelChatRole::user, text, true);
    auto* view = new QelChatMessageWidget(message, true);
    layout->addWidget(view);
    layout->addStretch(1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(view->width(), width);
    QWidget* shown = view->findChild<QWidget*>("qelChatMessageText");
    QVERIFY(shown);
    QVERIFY(shown->mapTo(view, QPoint(shown->width(), 0)).x() <= width);
    auto* typed = qobject_cast<QelMarkdownView*>(shown);
    QVERIFY(typed);
    QVERIFY(!view->markdownView());
    QVERIFY(typed->answer()->idealWidth() <= typed->width());
    QCOMPARE(typed->answer()->toPlainText(), text);
    // Many lines, and the height the list gives the message is the one it takes.
    const int lines = typed->height() / QFontMetrics(typed->font()).lineSpacing();
    QVERIFY2(lines >= 5, qPrintable(QString::number(lines)));
    QelChatMessageWidget measuring(QelChatMessage(QelChatRole::bot, "a", true), true);
    QCOMPARE(measuring.heightFor(message, width), view->heightForWidth(width));
    QCOMPARE(view->height(), view->heightForWidth(width));
    QelTestSupport::saveScreenshot(&window, "chat_user_long_word");
}

// A table, a code block with its own copy control, links and images: the blocks come out as
// such, a link goes to the system browser only on a click, nothing is ever fetched, and the
// message's copy control still copies the raw text.
void TestQelChatMessageWidget::markdownTableCodeAndLinks() {
    devserver::DevServer server;
    std::atomic<int> fetched{0};
    server.get("/image.png", [&](const httplib::Request&, httplib::Response& response) {
        ++fetched;
        response.set_content("x", "image/png");
    });
    server.get("/page", [&](const httplib::Request&, httplib::Response& response) {
        ++fetched;
        response.set_content("<p>page</p>", "text/html");
    });
    QVERIFY(server.start() > 0);
    const QString base = QString::fromStdString(server.baseUrl());
    // A picture on disk: a file path in an answer must not be read either.
    QTemporaryDir dir;
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(dir.filePath("red.png")));
    const QString localImage = QUrl::fromLocalFile(dir.filePath("red.png")).toString();

    const QString code = "int main() {\n    return 0; // « » & <tag>\n}";
    const QString text = "## Сравнение\n\n"
                         "| Язык | Типизация |\n|---|---|\n| C++ | статическая |\n"
                         "| Python | динамическая |\n\n"
                         "```cpp\n" +
                         code +
                         "\n```\n\n"
                         "Подробнее: [документация](" +
                         base +
                         "/page) и *курсив*.\n\n"
                         "![схема](" +
                         base + "/image.png) ![локально](" + localImage + ")\n";

    QelUrlCatcher catcher;
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    QWidget window;
    window.resize(700, 700);
    auto* layout = new QVBoxLayout(&window);
    auto* view = new QelChatMessageWidget(QelChatMessage(QelChatRole::bot, text, true), true,
                                          {new QPushButton("x")});
    layout->addWidget(view);
    layout->addStretch(1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QelMarkdownView* markdown = view->markdownView();
    QVERIFY(markdown);
    QelMarkdownDocument* document = markdown->answer();

    // The table.
    QList<QTextTable*> tables;
    for (QTextFrame* frame : document->rootFrame()->childFrames())
        if (auto* table = qobject_cast<QTextTable*>(frame))
            tables.append(table);
    QCOMPARE(tables.size(), 1);
    QCOMPARE(tables[0]->rows(), 3);
    QCOMPARE(tables[0]->columns(), 2);
    QTextCursor cell = tables[0]->cellAt(2, 1).firstCursorPosition();
    QCOMPARE(cell.block().text(), QString("динамическая"));

    // The code block: monospace on the tinted background, its own copy control.
    QCOMPARE(document->codeFrames().size(), 1);
    QTextFrame* box = document->codeFrames()[0];
    QCOMPARE(QelMarkdownDocument::codeOf(box), code);
    QCOMPARE(box->frameFormat().background().color(), QelTheme::colors().surfaceContainerHigh);
    QTextCursor inCode(box->firstCursorPosition());
    inCode.movePosition(QTextCursor::NextCharacter);
    QVERIFY(QFontInfo(inCode.charFormat().font()).fixedPitch());
    QTRY_COMPARE(markdown->codeCopyButtons().size(), 1); // made once painted
    QToolButton* copyCode = markdown->codeCopyButtons()[0];
    QCOMPARE(copyCode->accessibleName(), qelTr("msg.copyCode"));
    QVERIFY(copyCode->isVisible());
    // On the block's box, at its right.
    const QRectF boxRect = document->documentLayout()->frameBoundingRect(box);
    QVERIFY(boxRect.contains(copyCode->geometry().center()));
    QVERIFY(copyCode->geometry().center().x() > boxRect.center().x());
    QelTestSupport::saveScreenshot(&window, "chat_markdown_answer");
    copyCode->click();
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), code);

    // The message's own copy control: the raw text, exactly.
    view->copyButton()->click();
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), text);

    // The link: not followed on its own, handed to the system browser on a click.
    const int at = anchorPosition(document, base + "/page");
    QVERIFY(at >= 0);
    QTextCursor linkCursor(document);
    linkCursor.setPosition(at + 2);
    const QPoint onLink = markdown->cursorRect(linkCursor).center();
    QTest::mouseClick(markdown, Qt::LeftButton, {}, onLink);
    QTRY_COMPARE(catcher.opened.size(), 1);
    QCOMPARE(catcher.opened[0], QUrl(base + "/page"));
    QCOMPARE(markdown->markdown(), text); // still the answer, nothing navigated

    // Images: shown as their descriptions, never asked for; nothing fetched, the file on disk
    // not read.
    markdown->grab();
    QCOMPARE(document->refusedResources(), 0);
    QVERIFY(document->toPlainText().contains("схема локально"));
    QVERIFY(document->resource(QTextDocument::ImageResource, QUrl(localImage)).isNull());
    QVERIFY(document->resource(QTextDocument::ImageResource, QUrl(base + "/image.png")).isNull());
    QVERIFY(document->resource(QTextDocument::ImageResource, QUrl("red.png")).isNull());
    const QImage shown = markdown->grab().toImage();
    int redPixels = 0;
    for (int y = 0; y < shown.height(); y += 2)
        for (int x = 0; x < shown.width(); x += 2)
            redPixels += shown.pixelColor(x, y) == QColor(Qt::red);
    QCOMPARE(redPixels, 0);
    QTest::qWait(200);
    QCOMPARE(fetched.load(), 0);
    QDesktopServices::unsetUrlHandler("http");
}

void TestQelChatMessageWidget::onlyWebLinksAreOpened_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://example.org/a?b=c" << true;
    QTest::newRow("http") << "http://example.org" << true;
    QTest::newRow("mail") << "mailto:someone@example.org" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("share") << "file://server/share/run.exe" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("other scheme") << "ms-settings:privacy" << false;
    QTest::newRow("relative") << "page.html" << false;
}

// An answer is outside text: only web and mail links go to the system.
void TestQelChatMessageWidget::onlyWebLinksAreOpened() {
    QFETCH(QString, url);
    QFETCH(bool, opened);
    QCOMPARE(QelMarkdownView::isOpenable(QUrl(url)), opened);
}

// The rendered answer is text to read and take: a drag selects, a double click takes a word,
// Ctrl+C and Ctrl+A work, and a drag that starts on a link selects rather than opens it.
void TestQelChatMessageWidget::renderedTextIsSelectedAndCopied() {
    QelUrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QelMarkdownView view;
    view.setMarkdown("Первое слово и [ссылка](https://example.org/a) в строке.\n\nВторой абзац.");
    view.resize(500, view.heightForWidth(500));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QelMarkdownDocument* document = view.answer();
    const auto pointAt = [&](int position) {
        QTextCursor cursor(document);
        cursor.setPosition(position);
        return view.cursorRect(cursor).center();
    };
    const QString plain = document->toPlainText();

    // A drag from "слово" to the end of "Второй": the text between, paragraph break included.
    const int from = plain.indexOf("слово");
    const int to = plain.indexOf("Второй") + 6;
    QTest::mousePress(&view, Qt::LeftButton, {}, pointAt(from));
    QTest::mouseMove(&view, pointAt(from + 3));
    QTest::mouseMove(&view, pointAt(to));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, pointAt(to));
    QCOMPARE(view.selectedText(),
             plain.mid(from, to - from).replace(QChar::ParagraphSeparator, '\n'));
    QVERIFY(view.selectedText().contains('\n'));
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(&view, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), view.selectedText());

    QTest::mouseDClick(&view, Qt::LeftButton, {}, pointAt(plain.indexOf("абзац") + 2));
    QCOMPARE(view.selectedText(), QString("абзац"));

    QTest::keySequence(&view, QKeySequence::SelectAll);
    QCOMPARE(view.selectedText(), QString(plain).replace(QChar::ParagraphSeparator, '\n'));

    // Dragging over the link selects it; nothing is opened.
    const int link = plain.indexOf("ссылка");
    QTest::mousePress(&view, Qt::LeftButton, {}, pointAt(link + 1));
    QTest::mouseMove(&view, pointAt(link + 3));
    QTest::mouseMove(&view, pointAt(link + 6));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, pointAt(link + 6));
    QCOMPARE(view.selectedText(), QString("сылка"));
    QCOMPARE(catcher.opened.size(), 0);
    QDesktopServices::unsetUrlHandler("https");
}

// Tab walks the links of an answer in order (Shift+Tab back), Enter opens the one chosen, and
// after the last link Tab leaves the answer. An answer without links is a Tab stop still.
void TestQelChatMessageWidget::keyboardWalksTheLinks() {
    QelUrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new QelMarkdownView;
    view->setMarkdown("См. [первую **часть**](https://example.org/1) и\n\n"
                      "| a |\n|---|\n| [вторую](https://example.org/2) |\n");
    auto* plain = new QelMarkdownView;
    plain->setMarkdown("Без ссылок.");
    auto* after = new QPushButton("после");
    layout->addWidget(view);
    layout->addWidget(plain);
    layout->addWidget(after);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(plain->focusPolicy(), Qt::StrongFocus);

    view->setFocus();
    QTest::keyClick(view, Qt::Key_Tab);
    QCOMPARE(view->selectedText(), QString("первую часть"));
    QTest::keyClick(view, Qt::Key_Tab);
    QCOMPARE(view->selectedText(), QString("вторую"));
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_COMPARE(catcher.opened.size(), 1);
    QCOMPARE(catcher.opened[0], QUrl("https://example.org/2"));
    QTest::keyClick(view, Qt::Key_Backtab);
    QCOMPARE(view->selectedText(), QString("первую часть"));
    QTest::keyClick(view, Qt::Key_Tab);
    QTest::keyClick(view, Qt::Key_Tab);
    QTRY_VERIFY(plain->hasFocus());
    QTest::keyClick(plain, Qt::Key_Tab);
    QTRY_VERIFY(after->hasFocus());
    QDesktopServices::unsetUrlHandler("https");
}

// An answer laid out beforehand (on a worker thread) is measured and shown from that work: the
// view gets that document, laid out at the same height as one built here.
void TestQelChatMessageWidget::preparedAnswerIsShownWithoutBuildingAgain() {
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QString("## Часть %1\n\nТекст с **разметкой** и `кодом`.\n\n```\nкод %1\n```\n\n")
                    .arg(i);
    const QFont font = QelTheme::font(QelTextStyle::bodyLarge);
    const int width = 480;
    QelMarkdownDocument here;
    here.setAnswer(text, font, QelMarkdownDocument::codeFontFor(font));
    here.setTextWidth(width);

    bool prepared = false;
    prepareThenMark(text, font, width, &prepared);
    QTRY_VERIFY(prepared);
    QCOMPARE(QelLayoutCache::shared()->measure(text, QelLayoutCache::Mode::answer, font, width),
             here.laidOutHeight());
    QelMarkdownView view;
    view.setMarkdown(text);
    QelMarkdownDocument* shown = view.answer();
    QCOMPARE(shown->thread(), QThread::currentThread());
    QCOMPARE(int(shown->textWidth()), width); // laid out already: a document built here is not
    QCOMPARE(shown->laidOutHeight(), here.laidOutHeight());
    QCOMPARE(shown->codeFrames().size(), 60);
    QCOMPARE(view.heightForWidth(width), here.laidOutHeight());

    // Shown: the code blocks painted get their copy controls, the others none yet.
    view.resize(width, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.answer(), shown);
    QTRY_VERIFY(!view.codeCopyButtons().isEmpty());
    QVERIFY(view.codeCopyButtons().size() < 10);
}

// The cache a message widget is given serves both its measuring and its view: the document laid
// out to measure an answer is the one shown, and the process-wide cache is left alone.
void TestQelChatMessageWidget::givenCacheMeasuresAndShows() {
    const QString text = QStringLiteral("Ответ, который **измерен** в кэше владельца, с `кодом`.");
    const QelChatMessage message(QelChatRole::bot, text, true);
    const QFont font = QelTheme::font(QelTextStyle::bodyLarge);
    QelLayoutCache cache;
    QelChatMessageWidget measuring(&cache, QelChatMessage(QelChatRole::user, "a", true), true);
    QVERIFY(measuring.heightFor(message, 600) > 0);
    QCOMPARE(cache.documentCount(), 1);
    QVERIFY(!QelLayoutCache::shared()->take(text, QelLayoutCache::Mode::answer, font));

    QelChatMessageWidget shown(&cache, message, true);
    QelMarkdownView* view = shown.markdownView();
    QCOMPARE(view->layoutCache(), &cache);
    QCOMPARE(cache.documentCount(), 0);       // handed over, once
    QVERIFY(view->answer()->textWidth() > 0); // laid out already: not built again
    QVERIFY(view->answer()->toPlainText().startsWith(QStringLiteral("Ответ, который измерен")));
}

void TestQelChatMessageWidget::readersGetTheTextShown_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("readable");
    QTest::addColumn<QString>("copied"); // all of it selected and copied
    QTest::newRow("emphasis") << "**жирный** и *курсив*, `код`"
                              << "жирный и курсив, код"
                              << "жирный и курсив, код";
    QTest::newRow("table") << "До\n\n| Имя | Год |\n|---|---|\n| Анна | 1990 |\n\nПосле"
                           << "До\nИмя\tГод\nАнна\t1990\n\nПосле"
                           << "До\nИмя\tГод\nАнна\t1990\n\nПосле";
    QTest::newRow("list") << "- один\n- два\n\nИ ещё:\n\n1. первый\n2. второй"
                          << "\u2022 один\n\u2022 два\nИ ещё:\n1. первый\n2. второй"
                          << "один\nдва\nИ ещё:\nпервый\nвторой";
    QTest::newRow("code") << "Пример:\n\n```python\nx = 1\nprint(x)\n```\n\nКонец"
                          << "Пример:\n\nx = 1\nprint(x)\n\nКонец"
                          << "Пример:\n\nx = 1\nprint(x)\n\nКонец";
    QTest::newRow("link") << "См. [сайт](https://example.org) и <https://a.org>"
                          << "См. сайт и https://a.org"
                          << "См. сайт и https://a.org";
}

// What a reader reads of an answer is what the screen shows: the rendered text, not its
// Markdown; and the answer is there once, as the text of its message.
void TestQelChatMessageWidget::readersGetTheTextShown() {
    QFETCH(QString, markdown);
    QFETCH(QString, readable);
    QFETCH(QString, copied);
    QelChatMessageWidget message(QelChatMessage(QelChatRole::bot, markdown, true), true);
    message.resize(500, message.heightForWidth(500));
    message.show();
    QVERIFY(QTest::qWaitForWindowExposed(&message));
    QAccessibleInterface* section = QAccessible::queryAccessibleInterface(&message);
    QCOMPARE(section->role(), QAccessible::Section);
    QCOMPARE(section->text(QAccessible::Name), QString("Ассистент"));
    QAccessibleInterface* paragraph = section->child(0);
    QCOMPARE(paragraph->object(), message.markdownView());
    QCOMPARE(paragraph->role(), QAccessible::Paragraph);
    QAccessibleTextInterface* text = paragraph->textInterface();
    QVERIFY(text);
    QCOMPARE(text->text(0, text->characterCount()), readable);
    QCOMPARE(QelChatMessageWidget::readableText(message.message()), readable);
    QTest::keySequence(message.markdownView(), QKeySequence::SelectAll);
    QCOMPARE(message.markdownView()->selectedText(), copied);
    // Nobody reads the source: not as a name, not in another object.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* iface) {
        QVERIFY(!iface->state().invisible);
        for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description})
            QVERIFY2(iface->text(t) != markdown && iface->text(t) != readable,
                     qPrintable(iface->text(t)));
        for (int i = 0; i < iface->childCount(); ++i)
            walk(iface->child(i));
    };
    walk(section);

    // The user's own text is read as written.
    message.setMessage(QelChatMessage(QelChatRole::user, markdown, true));
    QCOMPARE(section->text(QAccessible::Name), QString("Вы"));
    paragraph = section->child(0);
    QCOMPARE(paragraph->role(), QAccessible::Paragraph);
    QCOMPARE(paragraph->textInterface()->text(0, -1), markdown);
    walk(section);
}

// The links of an answer are link objects, in order, with their text and address; a reader's
// press opens one (web and mail addresses only), its focus action selects it.
void TestQelChatMessageWidget::answerLinksAreLinkObjects() {
    QelUrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QelMarkdownView view;
    view.setMarkdown("- См. [первую **часть**](https://example.org/1)\n"
                     "- и [вторую](https://example.org/2), [файл](file:///etc/passwd).");
    view.resize(500, view.heightForWidth(500));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
    QAccessibleTextInterface* text = iface->textInterface();
    const QString all = text->text(0, text->characterCount());
    QCOMPARE(all, QString("\u2022 См. первую часть\n\u2022 и вторую, файл."));
    QList<QAccessibleInterface*> links;
    for (int i = 0; i < iface->childCount(); ++i)
        if (iface->child(i)->role() == QAccessible::Link)
            links << iface->child(i);
    QCOMPARE(links.size(), 3);
    const QStringList names{"первую часть", "вторую", "файл"};
    const QStringList targets{"https://example.org/1", "https://example.org/2",
                              "file:///etc/passwd"};
    for (int i = 0; i < links.size(); ++i) {
        QAccessibleInterface* link = links[i];
        QCOMPARE(link->parent(), iface);
        QCOMPARE(iface->indexOfChild(link), i);
        QCOMPARE(link->text(QAccessible::Name), names[i]);
        QCOMPARE(link->text(QAccessible::Description), targets[i]);
        QAccessibleHyperlinkInterface* hyperlink = link->hyperlinkInterface();
        QVERIFY(hyperlink);
        QCOMPARE(hyperlink->anchorTarget(), targets[i]);
        QCOMPARE(all.mid(hyperlink->startIndex(), hyperlink->endIndex() - hyperlink->startIndex()),
                 names[i]);
        QVERIFY(link->rect().isValid());
        QVERIFY(iface->rect().contains(link->rect().center()));
        QVERIFY(link->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
    }
    links[1]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(catcher.opened, QList<QUrl>{QUrl("https://example.org/2")});
    links[2]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    QCOMPARE(catcher.opened.size(), 1);

    // Readers are told of the selection in offsets of the text they have (bullets counted).
    QList<std::pair<int, int>> told;
    QelAccessible::setWatcher([&told](QAccessibleEvent* event) {
        if (event->type() == QAccessible::TextSelectionChanged) {
            auto* selection = static_cast<QAccessibleTextSelectionEvent*>(event);
            told.append({selection->selectionStart(), selection->selectionEnd()});
        }
    });
    auto unwatch = qScopeGuard([] { QelAccessible::setWatcher({}); });
    links[0]->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    QCOMPARE(view.selectedText(), QString("первую часть"));
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    QCOMPARE(all.mid(start, end - start), QString("первую часть"));
    QCOMPARE(told, (QList<std::pair<int, int>>{{start, end}}));

    // Another answer in the same view: the links found in the one before are gone.
    view.setMarkdown("Без ссылок.");
    QVERIFY(!links[0]->isValid());
    QCOMPARE(iface->childCount(), 0);
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("file");
}

// An answer is one Tab stop even without links, and the keyboard selects in it as in any
// text: Shift with the arrows, Home and End; Ctrl+C copies what is selected.
void TestQelChatMessageWidget::answerIsSelectedFromTheKeyboard() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QPushButton("до");
    auto* view = new QelMarkdownView;
    view->setMarkdown("Первая строка ответа.\n\nВторая **строка**.");
    auto* after = new QPushButton("после");
    layout->addWidget(before);
    layout->addWidget(view);
    layout->addWidget(after);
    window.resize(500, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QTRY_VERIFY(QApplication::activeWindow() == &window);
    before->setFocus(Qt::TabFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    QVERIFY(view->hasFocus());
    // The focus shows as a frame around the text, which reaches the view's edges.
    auto* ring = window.findChild<QelFocusRing*>();
    QVERIFY(ring && ring->isVisible());
    QVERIFY(ring->geometry().contains(view->geometry()));
    QVERIFY(ring->geometry() != view->geometry());

    for (int i = 0; i < 6; ++i)
        QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QString("Первая"));
    QTest::keyClick(view, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QString("Перва"));
    QTest::keyClick(view, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QString("Первая строка ответа."));
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QVERIFY(view->selectedText().startsWith("Первая строка ответа.\nВторая"));
    QTest::keyClick(view, Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(view->selectedText(), QString());
    QTest::keyClick(view, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(view->selectedText(), QString("Первая строка ответа.\nВторая строка."));
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(view, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), view->selectedText());
    // Readers see the same selection.
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(view)->textInterface();
    QCOMPARE(text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    QCOMPARE(text->text(start, end), QString("Первая строка ответа.\nВторая строка."));
    QelTestSupport::saveScreenshot(&window, "answer_keyboard_selection");

    // One Tab stop: the next Tab leaves it.
    QTest::keyClick(view, Qt::Key_Tab);
    QVERIFY(after->hasFocus());
    QVERIFY(!ring->isVisible());
}

// The answer coming in is read as it grows; replaced, it is read anew.
void TestQelChatMessageWidget::streamingAnswerIsReadAsItGrows() {
    QList<std::pair<QAccessible::Event, QString>> events;
    QelAccessible::setWatcher([&events](QAccessibleEvent* event) {
        QString what;
        if (event->type() == QAccessible::TextInserted)
            what = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
        else if (event->type() == QAccessible::TextUpdated)
            what = static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted();
        events.append({event->type(), what});
    });
    auto unwatch = qScopeGuard([] { QelAccessible::setWatcher({}); });
    QelChatMessageWidget view(QelChatMessage(QelChatRole::bot, QString(), false), false);
    view.resize(500, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QAccessibleInterface* section = QAccessible::queryAccessibleInterface(&view);
    QCOMPARE(section->text(QAccessible::Name), QString("Ассистент"));
    QAccessibleInterface* paragraph = section->child(0);
    QCOMPARE(paragraph->role(), QAccessible::Paragraph);
    QAccessibleTextInterface* text = paragraph->textInterface();
    QString sent;
    for (int i = 0; i < 40; ++i) {
        const QString piece = QString("часть %1 ").arg(i);
        view.appendText(piece);
        sent += piece;
        QCOMPARE(text->text(0, -1), sent);
    }
    // Told in few events, together the whole text, not one per piece.
    QTRY_VERIFY(!events.isEmpty());
    QString told;
    for (const auto& [type, what] : std::as_const(events)) {
        QCOMPARE(type, QAccessible::TextInserted);
        told += what;
    }
    QCOMPARE(told, sent);
    QVERIFY(events.size() < 5);
    events.clear();
    view.replaceText("Другое");
    QCOMPARE(text->text(0, -1), QString("Другое"));
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].first, QAccessible::TextUpdated);
    QCOMPARE(events[0].second, QString("Другое"));
}

// A reader moving by line gets the lines shown, wrapped as on the screen, each once and in
// order, a list item's line with its bullet.
void TestQelChatMessageWidget::answerIsReadLineByLine() {
    QelMarkdownView view;
    const QString paragraph = QString("Слово ").repeated(30).trimmed();
    view.setMarkdown(paragraph + "\n\n- пункт списка\n- второй");
    view.resize(220, view.heightForWidth(220));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    const QString all = text->text(0, text->characterCount());
    QStringList lines;
    int start = -1;
    int end = -1;
    QString line = text->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
    QCOMPARE(start, 0);
    while (!line.isEmpty()) {
        QCOMPARE(line, all.mid(start, end - start));
        lines << line;
        const int previousStart = start;
        line = text->textAfterOffset(start, QAccessible::LineBoundary, &start, &end);
        if (!line.isEmpty()) {
            // And back again.
            int backStart = -1;
            int backEnd = -1;
            text->textBeforeOffset(start, QAccessible::LineBoundary, &backStart, &backEnd);
            QCOMPARE(backStart, previousStart);
        }
    }
    QCOMPARE(lines.join(QString()), all);
    // The paragraph wraps: more lines than paragraphs, none longer than the view is wide.
    QVERIFY(lines.size() > 4);
    QVERIFY(lines[0].size() < paragraph.size());
    QCOMPARE(lines[lines.size() - 2], QString("\u2022 пункт списка\n"));
    QCOMPARE(lines.last(), QString("\u2022 второй"));
    // Within a line, any offset gives the same line.
    text->textAtOffset(2, QAccessible::LineBoundary, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, lines[0].size());
}

// A very long text typed by the user (a pasted file) is laid out on a worker thread (its place is
// kept meanwhile) and shown once ready; readers get it as the view's text, not as a name read out
// whole.
void TestQelChatMessageWidget::veryLongUserMessageIsLaidOutAwayAndReadAsText() {
    QString text;
    for (int i = 0; text.size() < 200000; ++i)
        text += QString("Строка %1 длинного запроса пользователя, вставленного целиком.%2")
                    .arg(i)
                    .arg(i % 10 == 9 ? "\n" : " ");
    QelLayoutCache cache;
    QWidget window;
    window.resize(700, 900);
    auto* layout = new QVBoxLayout(&window);
    auto* view =
        new QelChatMessageWidget(&cache, QelChatMessage(QelChatRole::user, text, true), true);
    layout->addWidget(view);
    layout->addStretch(1);
    auto* shown = view->findChild<QelMarkdownView*>("qelChatMessageText");
    QVERIFY(shown->isPending());
    QVERIFY(shown->answer()->isEmpty()); // nothing of it built here

    // Never read out whole as a name.
    QVERIFY(shown->accessibleName().size() < 1000);

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(
        !shown->isPending() && int(shown->answer()->textWidth()) == shown->width(), 30000);
    QCOMPARE(shown->answer()->toPlainText(), text);
    QCOMPARE(shown->heightForWidth(shown->width()), shown->answer()->laidOutHeight());
    // Readers get it as the view's text.
    QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(shown);
    QVERIFY(readable && readable->textInterface());
    QCOMPARE(readable->textInterface()->characterCount(), int(text.size()));
    QCOMPARE(readable->textInterface()->text(1000, 1010), text.mid(1000, 10));
}

QTEST_MAIN(TestQelChatMessageWidget)
#include "tst_qel_chat_message_widget.moc"
