/*
 * Checks the export of a conversation to Markdown in two ways: by its exact text, and by what a
 * CommonMark parser reads back from it. The second shows whether the structure survives: the title
 * is the only heading of level 1, each turn has one of level 2, and headings inside messages are
 * moved further down. read() drives the parser and sorts its output into headings, code and other
 * text, and headingsOf() picks one level from that.
 */
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/session/qel_markdown_export.h"

#include <QtTest>

#include <md4c.h>

#include <utility>

namespace {

QelChatMessage user(const QString& text) {
    return QelChatMessage(QelChatRole::user, text, true);
}

QelChatMessage bot(const QString& text) {
    return QelChatMessage(QelChatRole::bot, text, true);
}

// What a CommonMark reader makes of a document: md4c, with the options the program reads
// answers with.
struct Reading {
    QList<std::pair<int, QString>> headings; // level, text
    QStringList code;                        // each code block's text
    QString text;                            // all the rest
};

// md4c pushes the document through callbacks while md_parse() runs. They are plain function
// pointers, so the lambdas capture nothing and reach the state through the data pointer. Entering
// a heading or code block appends an empty entry, which the text callback then fills.
Reading read(const QString& markdown) {
    struct State {
        Reading reading;
        bool inHeading = false;
        bool inCode = false;
    } state;
    // Zeroed, because md4c expects its version field to be 0 and takes a null debug callback as
    // none.
    MD_PARSER parser{};
    // The GitHub dialect reads tables, which some rows below rely on; with NOHTML, raw HTML counts
    // as text.
    parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* data) {
        auto* s = static_cast<State*>(data);
        if (type == MD_BLOCK_H) {
            s->inHeading = true;
            s->reading.headings.append(
                std::pair(int(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level), QString()));
        } else if (type == MD_BLOCK_CODE) {
            s->inCode = true;
            s->reading.code.append(QString());
        }
        // Any value but 0 would stop the parser and make md_parse() fail.
        return 0;
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* data) {
        auto* s = static_cast<State*>(data);
        // Each flag falls only when its own kind of block ends; other blocks leave it as it was.
        s->inHeading = s->inHeading && type != MD_BLOCK_H;
        s->inCode = s->inCode && type != MD_BLOCK_CODE;
        s->reading.text += u'\n';
        return 0;
    };
    // Spans are ignored but the callbacks must be set, as md4c calls them unchecked. Emphasis
    // marks thus vanish and their text joins the rest.
    parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    // One block's text can come in several pieces, hence the appending. A piece is not
    // zero-terminated, so its size must be used.
    parser.text = [](MD_TEXTTYPE, const MD_CHAR* text, MD_SIZE size, void* data) {
        auto* s = static_cast<State*>(data);
        const QString piece = QString::fromUtf8(text, qsizetype(size));
        if (s->inHeading)
            s->reading.headings.last().second += piece;
        else if (s->inCode)
            s->reading.code.last() += piece;
        else
            s->reading.text += piece;
        return 0;
    };
    // Kept in a variable because the parser reads from this buffer throughout. The size is in
    // bytes, not characters: a Cyrillic letter takes two.
    const QByteArray utf8 = markdown.toUtf8();
    // QVERIFY returns without a value and cannot be used in a function that returns one, so a
    // failure ends the whole run.
    if (md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &state) != 0)
        qFatal("md4c could not read the document");
    return state.reading;
}

// The headings of a level, in order.
QStringList headingsOf(const Reading& reading, int level) {
    QStringList out;
    for (const auto& [l, text] : reading.headings)
        if (l == level)
            out.append(text);
    return out;
}

} // namespace

class TestQelMarkdownExport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void conversationAsMarkdown();
    void titleIsTheOnlyFirstLevelHeading_data();
    void titleIsTheOnlyFirstLevelHeading();
    void messagesCannotBreakTheTurns_data();
    void messagesCannotBreakTheTurns();
};

void TestQelMarkdownExport::initTestCase() {
    QelCatalogue::instance().init(QelPaths::assetRoot());
    QVERIFY(QelCatalogue::instance().isLoaded());
}

void TestQelMarkdownExport::conversationAsMarkdown() {
    const QList<QelChatMessage> messages{user("Какая погода?\nКоротко."),
                                         bot("**Солнечно**, +20.\n\n- без осадков\n")};
    // The turn headings come from the catalogue, so the expected text follows its language. The
    // answer's own final line break is not added to the blank line after it.
    const QString expected = "# Погода\n\n## " + qelTr("you") +
                             "\n\nКакая погода?\nКоротко.\n\n## " + qelTr("assitant") +
                             "\n\n**Солнечно**, +20.\n\n- без осадков\n\n";
    QCOMPARE(QelMarkdownExport::toMarkdown("Погода", messages), expected);
    QelStoredConversation stored;
    stored.title = "Погода";
    for (const QelChatMessage& message : messages)
        stored.messages.append({0, message, {}, false});
    QCOMPARE(QelMarkdownExport::toMarkdown(stored), expected);
}

void TestQelMarkdownExport::titleIsTheOnlyFirstLevelHeading_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown"); // the heading a reader shows; empty: none

    // Markdown drops a closing run of hashes after a space, so an unescaped title would be read as
    // "Про C".
    QTest::newRow("closing hashes") << "Про C #"
                                    << "Про C #";
    QTest::newRow("hashes only") << "##"
                                 << "##";
    // A heading of this kind ends with its line, so the break inside becomes a space and the one
    // at the end goes.
    QTest::newRow("line break") << "Первая\nвторая\r\n"
                                << "Первая вторая";
    QTest::newRow("blank") << " \n "
                           << "";
}

void TestQelMarkdownExport::titleIsTheOnlyFirstLevelHeading() {
    QFETCH(QString, title);
    QFETCH(QString, shown);
    // The prompt brings a first-level heading of its own, which must not show up beside the
    // title's.
    const Reading reading = read(QelMarkdownExport::toMarkdown(title, {user("# Вопрос")}));
    QCOMPARE(headingsOf(reading, 1), shown.isEmpty() ? QStringList() : QStringList{shown});
    QCOMPARE(headingsOf(reading, 2), QStringList{qelTr("you")});
    // With a blank title no heading is written for it, and the document starts with the turn's.
    QCOMPARE(reading.headings.first().first, shown.isEmpty() ? 2 : 1);
}

// Each text as a message's Markdown: what stands under its turn, and that neither an answer
// nor a prompt with it can hide or fake a turn.
void TestQelMarkdownExport::messagesCannotBreakTheTurns_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body");

    // Left open, the fence would run on and swallow the headings and texts of the turns after it.
    QTest::newRow("open fence at the end") << "Вот код:\n\n```python\nprint(1)"
                                           << "Вот код:\n\n```python\nprint(1)\n```";
    QTest::newRow("~~~ fence with backticks inside") << "~~~\n```\nx = 1\n"
                                                     << "~~~\n```\nx = 1\n~~~";
    // A fence is closed only by one of the same character and at least its length, so three
    // backticks do not end four. The heading inside is code and stays as it is.
    QTest::newRow("longer fence, a shorter one inside") << "````md\n```\n## Вы\n```"
                                                        << "````md\n```\n## Вы\n```\n````";
    QTest::newRow("indented fence") << "   ```\n   код"
                                    << "   ```\n   код\n```";
    QTest::newRow("closed fence") << "```\n# комментарий\n```\nДальше."
                                  << "```\n# комментарий\n```\nДальше.";
    QTest::newRow("turn heading inside an answer") << "Ответ.\n## Вы\nПоддельный вопрос"
                                                   << "Ответ.\n#### Вы\nПоддельный вопрос";
    // Levels go down by two and stop at six, the deepest there is: 1 becomes 3, 4 becomes 6, and 5
    // and 6 both end at 6.
    QTest::newRow("headings of each level")
        << "# Title\n## B\n### C\n#### D\n##### E\n###### F ##"
        << "### Title\n#### B\n##### C\n###### D\n###### E\n###### F ##";
    // Underlined headings exist only for levels 1 and 2, so they are rewritten with hashes. That
    // form takes one line, and the two lines are joined.
    QTest::newRow("ending in \\n---") << "Итог\nв двух строках\n---"
                                      << "#### Итог в двух строках";
    QTest::newRow("=== underline") << "Заголовок\n===\nТекст"
                                   << "### Заголовок\nТекст";
    QTest::newRow("headings in a quote and a list")
        << "> ## Цитата\n> Текст\n>\n> Второй\n> ---\n- # Пункт\n- Ещё\n  ---"
        << "> #### Цитата\n> Текст\n>\n> #### Второй\n- ### Пункт\n- #### Ещё";
    // The closing fence needs the item's indent of three spaces. At the margin it would end the
    // item and open a new fence.
    QTest::newRow("fence inside a list item")
        << "1. Соберите:\n   ```sh\n   make\n\n   make test"
        << "1. Соберите:\n   ```sh\n   make\n\n   make test\n   ```";
    QTest::newRow("fence inside a list item after a lazy line")
        << "- пункт\nленивое продолжение\n  ```\n  код"
        << "- пункт\nленивое продолжение\n  ```\n  код\n  ```";
    QTest::newRow("fence inside a quote") << "> ```\n> код"
                                          << "> ```\n> код\n> ```";
    // The line without ">" ends the quote and the fence in it, and starts a fence of its own. Both
    // get closed, each at its own depth.
    QTest::newRow("fence line after a quote's open fence") << "> ```\n> код\n```\nещё"
                                                           << "> ```\n> код\n> ```\n```\nещё\n```";
    // Four spaces are one more than a fence may have, so it is written with three and then closed.
    QTest::newRow("fence indented as code under a paragraph") << "Команда:\n    ```\n    make"
                                                              << "Команда:\n   ```\n    make\n```";
    QTest::newRow("closing fence followed by a tab") << "```\nкод\n```\t\nтекст"
                                                     << "```\nкод\n```\nтекст";
    QTest::newRow("list in a quote, spaces after >") << ">   - ```\n>   код"
                                                     << "> - ```\n>   код\n>   ```";
    QTest::newRow("empty list item, blank line, indented heading") << "-\n\n    # Заголовок"
                                                                   << "-\n    ### Заголовок";
    QTest::newRow("fence and heading under a table")
        << "| a | b |\n|---|---|\n| 1 | 2 |\n## Итог\n```\n\nкод"
        << "| a | b |\n|---|---|\n| 1 | 2 |\n\n#### Итог\n```\n\nкод\n```";
    QTest::newRow("table in a quote, then a line without >") << "> | a |\n> |---|\nтекст\n---"
                                                             << "> | a |\n> |---|\n\n#### текст";
    // None of these is a heading or a fence: no space after the hash, seven hashes, an escaped
    // hash, backticks after the opening ones, and code by indent after a blank line. They must
    // pass unchanged.
    QTest::newRow("text that only looks like structure")
        << "#хэштег\n####### семь\n\\# экранировано\n```не забор```\n\n    # код\n\n***"
        << "#хэштег\n####### семь\n\\# экранировано\n```не забор```\n\n    # код\n\n***";
    QTest::newRow("empty message") << ""
                                   << "";
    QTest::newRow("blank lines only") << "\n  \n\t\n"
                                      << "";
    QTest::newRow("CRLF line ends") << "Итог\r\n---\r\n```\r\nкод\r\n"
                                    << "#### Итог\n```\nкод\n```";
}

void TestQelMarkdownExport::messagesCannotBreakTheTurns() {
    QFETCH(QString, text);
    QFETCH(QString, body);
    const QString you = qelTr("you");
    const QString assistant = qelTr("assitant");
    // Without a title the export starts with the turn. An empty body adds nothing after the
    // heading, not even a second blank line.
    QCOMPARE(QelMarkdownExport::toMarkdown({}, {bot(text)}),
             "## " + assistant + "\n\n" + (body.isEmpty() ? "" : body + "\n\n"));

    const QString next = "Следующий вопрос";
    // The text stands both as prompt and as answer, with a plain question after it that shows
    // whether the turns are still read correctly.
    const Reading reading =
        read(QelMarkdownExport::toMarkdown("Разговор", {user(text), bot(text), user(next)}));
    QCOMPARE(headingsOf(reading, 1), QStringList{"Разговор"});
    // A faked turn would add a heading here and a hidden one would be missing. The extra
    // parentheses keep the macro from splitting the list at its commas.
    QCOMPARE(headingsOf(reading, 2), (QStringList{you, assistant, you}));
    // The headings alone would not tell where the last question ended up, so it must be outside
    // code and in the ordinary text.
    for (const QString& code : reading.code)
        QVERIFY2(!code.contains(next), qPrintable(code));
    QVERIFY(reading.text.contains(next));
}

QTEST_GUILESS_MAIN(TestQelMarkdownExport)

#include "tst_qel_markdown_export.moc"
