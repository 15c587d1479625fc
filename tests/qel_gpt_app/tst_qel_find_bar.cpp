/*
 * Qt Test cases that drive the find bar two ways: alone over a plain string list model, and inside
 * a chat page in a real window, by key presses and clicks. One local server runs for the whole
 * set, while every test gets a fresh history directory and its window is taken down before that
 * directory. The page tests call qelShowChatPage, which fills _window and _screen, then reach the
 * bar, the prompt and the message column through _screen. What a search did is read from the count
 * label, the marked text of the message widgets and the scroll position.
 */
#include "devserver/dev_server.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/history/qel_chat_store.h"
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_find_bar.h"
#include "qel_gpt_app/widgets/qel_message_column.h"
#include "qel_gpt_app/widgets/qel_promt_field.h"
#include "tests/support/qel_chat_frame.h"
#include "tests/support/qel_chat_page.h"
#include "tests/support/qel_test_support.h"
#include "tests/support/qel_test_wait.h"
#include "tests/support/qel_type_text.h"
#include "tests/support/qel_unnamed_controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// Shared by the store that writes a conversation and the page that opens it by id, so both must
// use the same account.
const QString kAccount = QStringLiteral("account-1");

} // namespace

// Finding text in the conversation shown: the matches come from the messages' texts (also
// those out of view, without widgets), the page scrolls to each and marks it.
class TestQelFindBar : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: initTestCase runs once, init and cleanup around each test
    // function and around each row of a data-driven one.
    void initTestCase();
    void init();
    void cleanup();

    void matchesFoldCaseAndYo_data();
    void matchesFoldCaseAndYo();
    void walksTheMatchesAndWraps();
    void escapeClosesAndNothingFoundSaysSo();
    void escapeInTheBarLeavesTheAnswerStreaming();

private:
    // Declared first and so destroyed last: the server outlives the window whose page talks to it.
    std::unique_ptr<devserver::DevServer> _server;
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<QWidget> _window;
    // Set by qelShowChatPage and not owned here; cleanup clears it along with the window.
    QelChatScreen* _screen = nullptr;
};

void TestQelFindBar::initTestCase() {
    QelTheme::apply();
    QelCatalogue::instance().init(QelPaths::assetRoot());
    _server = std::make_unique<devserver::DevServer>();
    // A failure here makes Qt Test skip the test functions, so none of them runs without a server.
    QVERIFY(_server->start() > 0);
}

void TestQelFindBar::init() {
    _root = std::make_unique<QTemporaryDir>();
    QVERIFY(_root->isValid());
    // Has to be set before a page is built, and names the same directory the tests hand to
    // QelChatStore.
    qputenv("TARVO_HISTORY_DIR", _root->path().toUtf8());
}

void TestQelFindBar::cleanup() {
    // The window goes before the directory, because destroying a QTemporaryDir deletes its files
    // and the page must not be using them by then.
    _window.reset();
    _screen = nullptr;
    _root.reset();
}

void TestQelFindBar::matchesFoldCaseAndYo_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("found"); // "message:text" of each match, in order
    // The expected text is cut from the message itself, so it keeps the message's letters and
    // case, not the query's.
    QTest::newRow("е finds ё") << QStringList{"Ёлка и ёжик"} << "е" << QStringList{"0:Ё", "0:ё"};
    QTest::newRow("ё finds е") << QStringList{"ель", "ЕЛЬ"} << "ёль"
                               << QStringList{"0:ель", "1:ЕЛЬ"};
    QTest::newRow("Cyrillic case") << QStringList{"ЁЖИК", "Ёжик", "ежик"} << "ЕЖИК"
                                   << QStringList{"0:ЁЖИК", "1:Ёжик", "2:ежик"};
    QTest::newRow("Latin case") << QStringList{"Hello HELLO hello"} << "hELLo"
                                << QStringList{"0:Hello", "0:HELLO", "0:hello"};
    // Matches start at 0 and 2; an overlapping search would also give 1.
    QTest::newRow("no overlaps") << QStringList{"аааа"} << "аа" << QStringList{"0:аа", "0:аа"};
    // Characters special to regular expressions and Markdown are looked for literally: one match,
    // at 1, 8 characters long.
    QTest::newRow("syntax is text")
        << QStringList{"a.*b [x](y) \\d+"} << ".*b [x](" << QStringList{"0:.*b [x]("};
    // The message holds the very same two spaces, yet a blank query matches nothing.
    QTest::newRow("blank query") << QStringList{"  "} << "  " << QStringList{};
    QTest::newRow("not there") << QStringList{"кошка"} << "собака" << QStringList{};
}

void TestQelFindBar::matchesFoldCaseAndYo() {
    QFETCH(QStringList, texts);
    QFETCH(QString, query);
    QFETCH(QStringList, found);
    QStringListModel messages(texts);
    QelFindBar bar(&messages);
    // Attached before open(), since the signal for the first match comes during that call.
    QSignalSpy chosen(&bar, &QelFindBar::matchChosen);
    bar.open(query, 0);
    QStringList shown;
    // start and length are applied to the unfolded text, so this also checks that folding case and
    // ё leaves the offsets right.
    for (const QelFindBar::Match& m : bar.matches())
        shown.append(QString::number(m.message) + ':' + texts[m.message].mid(m.start, m.length));
    QCOMPARE(shown, found);
    // Opening chooses the first match only: three matches in "Latin case" still give one signal.
    // With none there is no signal and current() is -1.
    QCOMPARE(chosen.size(), found.isEmpty() ? 0 : 1);
    QCOMPARE(bar.current(), found.isEmpty() ? -1 : 0);
}

void TestQelFindBar::walksTheMatchesAndWraps() {
    QStringList texts;
    for (int i = 0; i < 30; ++i)
        texts.append(qelFillerMessage(i));
    // Message 1 holds two matches, the first inside bold markup and a longer word; 4, 20 and 29
    // hold one each, which makes the 5 expected below. The Latin "Ezhik" in 29 must not count.
    texts[1] = QStringLiteral("Про **Ёжика** и ещё ёжик"); // an answer, rendered
    texts[4] = QStringLiteral("ЁЖИК в тумане");
    texts[20] = QStringLiteral("И снова ежик");
    texts[29] = QStringLiteral("Latin Ezhik, а по-русски ёжик.");
    qint64 id = 0;
    {
        // The scope ends the store, after its writes are flushed, before the page opens the same
        // history.
        QelChatStore store(_root->path(), kAccount);
        qelWait(store.open());
        id = store.createConversation(QStringLiteral("Ёжики"), QelOpenAiChatOptions());
        for (int i = 0; i < texts.size(); ++i)
            store.appendMessage(
                id, QelChatMessage(i % 2 ? QelChatRole::bot : QelChatRole::user, texts[i], true));
        qelWait(store.flush());
    }
    qelShowChatPage(_window, _screen, QString::fromStdString(_server->baseUrl()), kAccount, 1160);
    // A failed check inside a helper returns from that helper only, so the test has to stop itself
    // before using _screen.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(qelWait(_screen->openConversation(id)));
    QTRY_VERIFY(_screen->messageColumn()->itemAt(29)); // opened at its end
    // No widget exists yet for the message with the first match, so the search has to find it by
    // text and the page has to bring it in.
    QVERIFY(!_screen->messageColumn()->itemAt(1));

    QelFindBar* bar = _screen->findBar();
    QVERIFY(bar->isHidden());
    _screen->promptField()->input()->setFocus();
    QTest::keyClick(_screen->promptField()->input(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(bar->field()->hasFocus());
    qelTypeText(bar->field(), QStringLiteral("ежик"));

    // Each step: the count, and the match's message in view with the match marked.
    struct Step {
        QString count;
        int message;
        QString marked;
    };
    // A QPointer, as the column may delete a message's widget once it is far out of view; it then
    // turns null and the check on it is skipped.
    QPointer<QelChatMessageWidget> previous;
    // The label is compared at once, while the widget is waited for, since scrolling may have to
    // build it first. Steps 1 and 2 share message 1, so there the old widget is rightly still
    // marked, only with the other match.
    const auto expect = [&](const Step& step) {
        QCOMPARE(bar->countLabel()->text(), step.count);
        // The match shown before is no longer marked.
        if (previous && _screen->messageColumn()->indexOf(previous) != step.message)
            QCOMPARE(previous->markedText(), QString());
        QTRY_VERIFY(_screen->messageColumn()->itemAt(step.message));
        auto* view =
            qobject_cast<QelChatMessageWidget*>(_screen->messageColumn()->itemAt(step.message));
        QVERIFY(view);
        QCOMPARE(view->markedText(), step.marked);
        QVERIFY(qelInView(_screen, view));
        previous = view;
    };
    const QList<Step> forward{{"1 из 5", 1, "Ёжик"},
                              {"2 из 5", 1, "ёжик"},
                              {"3 из 5", 4, "ЁЖИК"},
                              {"4 из 5", 20, "ежик"},
                              {"5 из 5", 29, "ёжик"}};
    expect(forward[0]);
    if (QTest::currentTestFailed())
        return;
    QelTestSupport::saveScreenshot(_window.get(), "find_bar_first");
    // The next match in view already: marked where it is, nothing scrolls.
    QScrollBar* scrollBar =
        _screen->findChild<QScrollArea*>(QStringLiteral("qelChatMessages"))->verticalScrollBar();
    const int scrolled = scrollBar->value();
    QTest::keyClick(bar->field(), Qt::Key_F3);
    expect(forward[1]);
    // Compared with the value taken before F3: going from match 1 to 2 inside message 1 must not
    // move the page.
    QCOMPARE(scrollBar->value(), scrolled);
    for (int i = 2; i < forward.size(); ++i) {
        QTest::keyClick(bar->field(), Qt::Key_F3);
        expect(forward[i]);
        if (QTest::currentTestFailed())
            return;
    }
    // Past the last, the first again; and back.
    QTest::keyClick(bar->field(), Qt::Key_F3);
    // From 5 forward to 1; the two Shift+F3 steps then go 1 to 5 and 5 to 4.
    expect(forward[0]);
    QTest::keyClick(bar->field(), Qt::Key_F3, Qt::ShiftModifier);
    expect(forward[4]);
    QTest::keyClick(bar->field(), Qt::Key_F3, Qt::ShiftModifier);
    expect(forward[3]);
    // Enter and Shift+Enter do the same in the field.
    QTest::keyClick(bar->field(), Qt::Key_Return);
    expect(forward[4]);
    QTest::keyClick(bar->field(), Qt::Key_Return);
    expect(forward[0]);
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    expect(forward[4]);
    // F3 works wherever the focus is on the page.
    _screen->promptField()->input()->setFocus();
    // The bar is already open, so F3 steps from 5 to 1 instead of opening it.
    QTest::keyClick(_screen->promptField()->input(), Qt::Key_F3);
    expect(forward[0]);
    // And the buttons.
    bar->nextButton()->click();
    expect(forward[1]);
    bar->previousButton()->click();
    expect(forward[0]);
    QCOMPARE(qelUnnamedControls(bar), QStringList());
    QVERIFY(!bar->nextButton()->accessibleName().isEmpty());
    QVERIFY(!bar->previousButton()->accessibleName().isEmpty());
    QVERIFY(!bar->closeButton()->accessibleName().isEmpty());
    QVERIFY(!bar->field()->accessibleName().isEmpty());

    // A message removed: counted again.
    _screen->session()->removeMessageAt(4);
    // The 5 matches lose the one in message 4, with no new typing in the field.
    QCOMPARE(bar->matches().size(), 4);
}

void TestQelFindBar::escapeClosesAndNothingFoundSaysSo() {
    {
        QelChatStore store(_root->path(), kAccount);
        qelWait(store.open());
    }
    qelShowChatPage(_window, _screen, QString::fromStdString(_server->baseUrl()), kAccount);
    if (QTest::currentTestFailed())
        return;
    _screen->addMessages({QelChatMessage(QelChatRole::user, QStringLiteral("Про кошек"), true),
                          QelChatMessage(QelChatRole::bot, QStringLiteral("Мяу"), true)});
    QelFindBar* bar = _screen->findBar();
    _screen->promptField()->input()->setFocus();
    QTest::keyClick(_screen->promptField()->input(), Qt::Key_F3); // F3 opens it too
    QTRY_VERIFY(bar->field()->hasFocus());
    // The text has "кошек" and "Мяу" only, so there is no match and the step buttons are disabled.
    qelTypeText(bar->field(), QStringLiteral("собак"));
    QCOMPARE(bar->countLabel()->text(), QStringLiteral("Нет совпадений"));
    QVERIFY(!bar->nextButton()->isEnabled());
    QTest::keyClick(bar->field(), Qt::Key_Return); // nothing to go to: no harm
    bar->field()->clear();
    // "КОШ" alone would match, but the quote, star and bracket before it are searched for as they
    // stand.
    qelTypeText(bar->field(), QStringLiteral("\"*(КОШ"));
    QCOMPARE(bar->countLabel()->text(), QStringLiteral("Нет совпадений"));
    bar->field()->clear();
    // An empty field shows no count at all, unlike a query that found nothing.
    QVERIFY(bar->countLabel()->text().isEmpty());
    qelTypeText(bar->field(), QStringLiteral("КОШ"));
    QCOMPARE(bar->countLabel()->text(), QStringLiteral("1 из 1"));

    auto* marked = qobject_cast<QelChatMessageWidget*>(_screen->messageColumn()->itemAt(0));
    QVERIFY(marked);
    // The mark covers the message's own "кош", although "КОШ" was typed.
    QCOMPARE(marked->markedText(), QStringLiteral("кош"));
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    QVERIFY(bar->isHidden());
    QCOMPARE(marked->markedText(), QString()); // the mark goes with the bar
    QTRY_VERIFY(_screen->promptField()->input()->hasFocus());

    // Opened again, the query left in it is looked for again.
    QTest::keyClick(_screen->promptField()->input(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(bar->field()->hasFocus());
    // The old query comes back selected, so typing replaces it.
    QCOMPARE(bar->field()->selectedText(), QStringLiteral("КОШ"));
    QCOMPARE(bar->countLabel()->text(), QStringLiteral("1 из 1"));
    QCOMPARE(marked->markedText(), QStringLiteral("кош"));
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    // Closing drops the matches but keeps the query in the field.
    QVERIFY(bar->matches().isEmpty());
    QTRY_VERIFY(_screen->promptField()->input()->hasFocus());
}

void TestQelFindBar::escapeInTheBarLeavesTheAnswerStreaming() {
    // The second piece is held back, which leaves the answer unfinished while the bar is opened
    // and closed.
    devserver::ScriptedResponse slow;
    slow.contentType = "text/event-stream";
    slow.chunks = {{qelChatPiece(QStringLiteral("Начало ответа")).toStdString(), 0},
                   {qelChatPiece(QStringLiteral(" и конец")).toStdString(), 3000}};
    _server->script("/gpts/qel_gpt_api/chat", slow);
    qelShowChatPage(_window, _screen, QString::fromStdString(_server->baseUrl()), kAccount);
    if (QTest::currentTestFailed())
        return;
    _screen->addMessages({QelChatMessage(QelChatRole::user, QStringLiteral("Про кошек"), true)});
    _screen->controller()->setPlainText(QStringLiteral("Ещё"));
    _screen->promptField()->sendButton()->click();
    // Waits for the first piece, so that Escape is pressed in the middle of an answer.
    QTRY_VERIFY(!_screen->streamedText().isEmpty());

    QelFindBar* bar = _screen->findBar();
    // With the focus nowhere (as after a click on the page's background) the keys reach the
    // window, and Ctrl+F still opens the bar.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    QCOMPARE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(_window.get(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(bar->field()->hasFocus());
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    QVERIFY(bar->isHidden());
    // Checked at once, without waiting, because the stream ends by itself when the second piece
    // has come.
    QVERIFY(_screen->isStreaming()); // the key was the bar's
    // Ends the answer and waits for the page to settle before cleanup destroys the window.
    _screen->stop();
    QTRY_VERIFY(_screen->isReady());
}

// Supplies main() with the application object. The moc output is included below because the
// Q_OBJECT class is defined in this .cpp, not in a header.
QTEST_MAIN(TestQelFindBar)
#include "tst_qel_find_bar.moc"
