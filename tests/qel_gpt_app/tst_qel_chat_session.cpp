/*
 * Drives a chat session from prompt to stored answer, with a scripted local HTTP server as the
 * backend and a real store in a temporary folder. A test queues a script for the chat path, sends
 * a prompt, waits on the event loop until the session reaches a given state, then compares what
 * the session shows, what the server was sent and what the store holds. The script has to be
 * queued before the prompt goes out, and a session has to go before the store it points to. The
 * same executable doubles as the child process of the crash test, chosen by a command-line option
 * in main.
 */
#include "devserver/dev_server.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/history/qel_chat_store.h"
#include "qel_gpt_app/session/qel_chat_session.h"
#include "tests/support/qel_chat_frame.h"
#include "tests/support/qel_script_wait.h"
#include "tests/support/qel_test_wait.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

const std::string kPath = "/gpts/qel_gpt_api/chat";

// The bytes of one update of an answer. With "append" the text is added to what has come; with
// "replace" it takes the place of it, as the third piece in sendStreamsAndStores does.
std::string piece(const QString& text, const char* mode = "append") {
    return qelChatPiece(text, mode).toStdString();
}

// A chunk is its bytes, the wait before it is sent and, optionally, a flag that holds it until the
// server's release(). Tests give a last chunk a wait of 20000 or more to keep an answer unfinished
// while they act on it.
devserver::ScriptedResponse script(std::vector<devserver::ScriptedChunk> chunks) {
    devserver::ScriptedResponse response;
    response.contentType = "text/event-stream";
    response.chunks = std::move(chunks);
    return response;
}

// "role:text:in|out" for each message.
QStringList shown(const QList<QelChatMessage>& messages) {
    // A user's message "вопрос" in context gives "user:вопрос:in". Comparing such lists checks
    // role, text, context switch and order at once, and a failure prints readable text.
    QStringList out;
    for (const QelChatMessage& m : messages)
        out.append(QStringLiteral("%1:%2:%3")
                       .arg(m.role().wireText(), m.text(), m.inContext() ? "in" : "out"));
    return out;
}

// Leaves out the cut-off flag and the ids, so a test that cares whether an answer was completed
// checks cutOff separately.
QStringList shown(const QelStoredConversation& conversation) {
    QList<QelChatMessage> messages;
    for (const QelStoredMessage& m : conversation.messages)
        messages.append(m.message);
    return shown(messages);
}

// "role:content" of each message a request sent.
QStringList sent(const devserver::RecordedRequest& request) {
    // Expects a well-formed chat request: parse throws on anything that is not JSON, and
    // operator[] on a const value needs the key to be there. The context switch has no place here,
    // since messages out of context are not sent.
    QStringList out;
    const auto body = nlohmann::json::parse(request.body);
    for (const auto& m : body["data"]["messages"])
        out.append(QString::fromStdString(m["role"].get<std::string>() + ":" +
                                          m["content"].get<std::string>()));
    return out;
}

// Opening a second time with the same root and account finds what the first store wrote, which is
// how the tests play a restart. The earlier store must be gone by then. Whether the store really
// is on disk is not checked here; tests that depend on it ask isPersistent() or problem().
std::unique_ptr<QelChatStore> openStore(const QString& root, const QString& account) {
    auto store = std::make_unique<QelChatStore>(root, account);
    qelWait(store->open());
    return store;
}

// Flushes before reading, so that writes the session has queued are in the store when the
// conversation is read. Without it a comparison could run ahead of the store's worker.
std::optional<QelStoredConversation> stored(QelChatStore& store, qint64 id) {
    qelWait(store.flush());
    return qelWait(store.conversation(id));
}

// The child of the crash test: streams an answer into the store at `root` and says "STORED"
// once a piece of it is on disk; then it waits to be killed.
int streamIntoStore(const QString& root, const QString& baseUrl) {
    // The child never runs initTestCase, so it has to load the catalogue itself.
    QelCatalogue::instance().init(QelPaths::assetRoot());
    QelChatStore store(root, QStringLiteral("crash-account"));
    qelWait(store.open());
    QelChatSession session(QStringLiteral("key"), baseUrl, {}, &store);
    // The signal comes again with later pieces; the flag lets only the first one start a flush and
    // print the marker.
    bool told = false;
    QObject::connect(&session, &QelChatSession::grew, [&] {
        if (told)
            return;
        told = true;
        // The store is passed as a parameter, not captured: the lambda object is gone at the end
        // of this statement, while the coroutine may still be suspended in flush(). Parameters are
        // kept in the coroutine's own frame, captures are not.
        [](QelChatStore& s) -> QCoro::Task<> {
            // The parent kills this process as soon as it reads the marker, so the piece must be
            // written before the marker is printed.
            co_await s.flush();
            std::fputs("STORED\n", stdout);
            // Stdout is a pipe here and therefore buffered; without the flush the line could stay
            // in this process and the parent would wait in vain.
            std::fflush(stdout);
        }(store);
    });
    session.send(QStringLiteral("Вопрос перед сбоем"));
    // Runs the event loop that carries the request and the flush. Nothing here quits it: the
    // process ends by being killed.
    return QCoreApplication::exec();
}

// What can end an answer, for the at-most-once table.
enum class Ending { done, error, stop, destroyed, switched };
// When it happens.
enum class Moment { beforeHeaders, midStream, longAnswerWorkerBusy };

// Row names, in the order of the enums.
const char* const kEndingNames[] = {"done", "error", "stop", "session destroyed",
                                    "conversation switched"};
const char* const kMomentNames[] = {"before the headers", "mid-stream",
                                    "long answer, store worker busy"};

} // namespace

// Lets the enums be columns of a data table, for addColumn and QFETCH. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(Moment)

class TestQelChatSession : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the tests, and init() and cleanup() around every test
    // function and every row of its data table. A slot ending in _data fills the table for the
    // slot of the same name.
    void initTestCase();
    void init();
    void cleanup();

    void titleFromTheFirstPrompt_data();
    void titleFromTheFirstPrompt();
    void sendStreamsAndStores();
    void emptyConversationIsNotStored();
    void stopAtEachMoment_data();
    void stopAtEachMoment();
    void reopenShowsItAsItWasAndContinuesIt();
    void longConversationOpensAtItsEndThenWhole();
    void answerIsStoredWhileItStreams();
    void openingAnotherEndsTheAnswerInProgress();
    void anOvertakenOpeningShowsNothing_data();
    void anOvertakenOpeningShowsNothing();
    void brokenAnswerIsStoredOutOfContext();
    void answerWithAGapEndsOutOfContext_data();
    void answerWithAGapEndsOutOfContext();
    void answerEndsAtMostOnce_data();
    void answerEndsAtMostOnce();
    void eachAccountSeesOnlyItsOwn();
    void crashMidAnswerLeavesThePartCutOff();

private:
    // The session keeps working with the store through the plain pointer, so the caller must
    // destroy the session first. The tests do so by scope: the session is a local, and the store
    // is a member or an earlier local.
    std::unique_ptr<QelChatSession> newSession(QelChatStore* store);
    // Sends prompt, answered at once with answer: the conversation's id once the answer is in
    // (0 if it never was).
    qint64 answeredConversation(QelChatSession& session, const QString& prompt,
                                const QString& answer);

    // One server for the whole run. init() clears its requests and scripts, while its counts of
    // ended scripts and closed connections are compared with a value taken at the start of the
    // test.
    std::unique_ptr<devserver::DevServer> _server;
    // Folder and store are new for each test and row, so the conversations of one are not seen by
    // the next.
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<QelChatStore> _store;
};

qint64 TestQelChatSession::answeredConversation(QelChatSession& session, const QString& prompt,
                                                const QString& answer) {
    // Queued before send(), which is what sets off the request this script answers.
    _server->script(kPath, script({{piece(answer), 0}}));
    session.send(prompt);
    // send() leaves the session not ready at once, so this wait cannot succeed before the answer
    // has been handled. qWaitFor gives up after its default five seconds, which gives the 0.
    return QTest::qWaitFor([&] { return session.isReady(); }) ? session.conversationId() : 0;
}

void TestQelChatSession::initTestCase() {
    QelCatalogue::instance().init(QelPaths::assetRoot());
    _server = std::make_unique<devserver::DevServer>();
    _server->streamDelayMs = 0;
    // If this fails, Qt Test runs none of the test functions, which could do nothing without the
    // server.
    QVERIFY(_server->start() > 0);
}

void TestQelChatSession::init() {
    // With the requests cleared, a test can expect plain numbers, such as one request after its
    // first prompt.
    _server->clearRequests();
    _server->clearScripts();
    _root = std::make_unique<QTemporaryDir>();
    QVERIFY(_root->isValid());
    _store = openStore(_root->path(), QStringLiteral("account-1"));
}

void TestQelChatSession::cleanup() {
    // The store is closed before its folder is deleted: on some platforms files that are still
    // open cannot be removed.
    _store.reset();
    _root.reset();
}

std::unique_ptr<QelChatSession> TestQelChatSession::newSession(QelChatStore* store) {
    auto session = std::make_unique<QelChatSession>(QStringLiteral("key-1"),
                                                    QString::fromStdString(_server->baseUrl()),
                                                    QelGptHttpTimeouts{}, store);
    // Shortened so that a growing answer is saved several times within a test;
    // answerIsStoredWhileItStreams counts on it.
    session->setSaveInterval(std::chrono::milliseconds(50));
    return session;
}

void TestQelChatSession::titleFromTheFirstPrompt_data() {
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("title");
    QTest::newRow("first line") << "Как испечь хлеб?\nПодробно, по шагам."
                                << "Как испечь хлеб?";
    // Leading blank lines are skipped, and the three spaces and the tab inside the line each
    // become one space.
    QTest::newRow("blank lines and runs of blanks first")
        << "\n   \n  Напиши   письмо\tначальнику\n"
        << "Напиши письмо начальнику";
    // The first 60 characters end inside "почему", which takes places 57 to 62. The title goes
    // back to the end of the last whole word, "и" at place 55, and adds the ellipsis there.
    QTest::newRow("cut at a word")
        << "Расскажи подробно о том, как устроены языковые модели и почему они иногда ошибаются"
        << "Расскажи подробно о том, как устроены языковые модели и…";
    // With no blank to go back to, the word itself is cut: 70 characters become 60 and the
    // ellipsis, 61 in all.
    QTest::newRow("one long word") << QString(70, QChar(u'ж')) << QString(60, QChar(u'ж')) + "…";
    // A prompt with nothing but blanks has no title, and no ellipsis either.
    QTest::newRow("blanks only") << "  \n "
                                 << "";
}

void TestQelChatSession::titleFromTheFirstPrompt() {
    QFETCH(QString, prompt);
    QFETCH(QString, title);
    QCOMPARE(QelChatSession::titleFor(prompt), title);
    // The one extra character is the ellipsis, which is not counted in titleLength.
    QVERIFY(QelChatSession::titleFor(prompt).size() <= QelChatSession::titleLength + 1);
}

void TestQelChatSession::sendStreamsAndStores() {
    // The two appended parts are dropped by the "replace" piece, so the answer ends as "Итог."
    // alone.
    _server->script(kPath, script({{piece("Первая часть. "), 0},
                                   {piece("Вторая."), 30},
                                   {piece("Итог.", "replace"), 30}}));
    auto session = newSession(_store.get());
    QSignalSpy started(session.get(), &QelChatSession::streamStarted);
    QSignalSpy grew(session.get(), &QelChatSession::grew);
    QSignalSpy answered(session.get(), &QelChatSession::answered);
    QSignalSpy touched(session.get(), &QelChatSession::conversationTouched);
    QVERIFY(session->send("Расскажи о погоде\nна завтра"));
    QVERIFY(!session->isReady());
    // The refused prompt leaves no trace: the next comparison finds only the first one in the
    // list.
    QVERIFY(!session->send("второй сразу")); // one request at a time
    QCOMPARE(shown(session->messages()->messages()),
             QStringList{"user:Расскажи о погоде\nна завтра:in"});
    // send() has created the conversation by the time it returns, so the id can be used before any
    // answer comes.
    QVERIFY(session->conversationId() > 0);

    QTRY_COMPARE(answered.size(), 1);
    QCOMPARE(started.size(), 1);
    // One signal for each piece of the script. Its arguments are a text and whether that text
    // replaces what was shown, which a view needs to choose between appending and rewriting.
    QCOMPARE(grew.size(), 3);
    QCOMPARE(grew[2][0].toString(), QString("Итог."));
    QVERIFY(grew[2][1].toBool()); // replaced
    QVERIFY(session->isReady());
    QCOMPARE(shown(session->messages()->messages()),
             (QStringList{"user:Расскажи о погоде\nна завтра:in", "assistant:Итог.:in"}));
    QVERIFY(!touched.isEmpty());
    // The signal carries a summary of the conversation, so a list of conversations can be updated
    // from it.
    QCOMPARE(touched.last()[0].value<QelConversationSummary>().id, session->conversationId());

    const auto conversation = stored(*_store, session->conversationId());
    QVERIFY(conversation);
    QCOMPARE(conversation->title, QString("Расскажи о погоде"));
    QCOMPARE(shown(*conversation), shown(session->messages()->messages()));
    // The answer ended normally, so its stored copy is marked complete.
    QVERIFY(!conversation->messages[1].cutOff);
    const auto list = qelWait(_store->conversations());
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].title, QString("Расскажи о погоде"));
}

void TestQelChatSession::emptyConversationIsNotStored() {
    auto session = newSession(_store.get());
    session->newConversation();
    session->setOptions(QelOpenAiChatOptions(0.4, 1, true, 240, 0.0, 0.0));
    // Id 0 means that the store has no conversation for this session yet. Neither starting one nor
    // changing its options creates it; the first prompt does.
    QCOMPARE(session->conversationId(), 0);
    qelWait(_store->flush());
    QVERIFY(qelWait(_store->conversations()).isEmpty());
    // Checked again after the session is gone, because destroying a session can write to the store
    // too.
    session.reset();
    QVERIFY(qelWait(_store->conversations()).isEmpty());
}

// Stop ends the request at any moment: the backend sees its connection closed, the part
// received (if any) is the answer, and the next prompt runs alone.
void TestQelChatSession::stopAtEachMoment_data() {
    QTest::addColumn<bool>("beforeHeaders");
    QTest::addColumn<QStringList>("after");
    // Nothing of the answer has come, so no assistant message is made, not even an empty one.
    QTest::newRow("before the answer begins") << true << QStringList{"user:вопрос:in"};
    QTest::newRow("while the answer streams")
        << false << QStringList{"user:вопрос:in", "assistant:Начало. :in"};
}

void TestQelChatSession::stopAtEachMoment() {
    QFETCH(bool, beforeHeaders);
    QFETCH(QStringList, after);
    // The second piece is held back far longer than the test waits, so the stop falls between the
    // two pieces.
    auto slow = script({{piece("Начало. "), 0}, {piece("не дойдёт"), 20000}});
    slow.headerDelayMs = beforeHeaders ? 20000 : 0;
    _server->script(kPath, slow);
    // The server outlives the rows of this test, so the closed connections are counted from here.
    const int closedBefore = _server->clientClosedOn(kPath);
    auto session = newSession(_store.get());
    QSignalSpy answered(session.get(), &QelChatSession::answered);
    session->send("вопрос");
    // The request must have reached the server before the stop; otherwise there might be no
    // connection for it to see closed.
    QTRY_COMPARE(_server->requestsTo(kPath).size(), size_t(1));
    if (beforeHeaders)
        QVERIFY(!session->isStreaming());
    else
        QTRY_COMPARE(session->streamedText(), QString("Начало. "));

    session->stop();
    // Checked without waiting: stop() has ended the answer by the time it returns, with no turn of
    // the event loop in between.
    QVERIFY(session->isReady());
    QVERIFY(!session->isStreaming());
    QCOMPARE(shown(session->messages()->messages()), after);
    // answered is told when a part was kept as the answer. A stop before the headers keeps nothing
    // and tells nothing, though the session is ready again.
    QCOMPARE(answered.size(), beforeHeaders ? 0 : 1);
    // The server notices the closing a little later, hence the wait. It is shorter than the
    // script's 20000 delays, so the count rises because of the stop and not because the script ran
    // out.
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientClosedOn(kPath), closedBefore + 1, 5000);

    // The next prompt's request is the only one open; nothing of the first one arrives.
    _server->script(kPath, script({{piece("ok"), 0}}));
    session->send("дальше");
    QTRY_VERIFY(session->isReady());
    QCOMPARE(_server->requestsTo(kPath).size(), size_t(2));
    // Without ":in" the expected list has the form of sent(). When stopped mid-stream it is
    // "user:вопрос", "assistant:Начало. ", "user:дальше": the part kept goes into the next request
    // like a full answer.
    QCOMPARE(sent(_server->requestsTo(kPath)[1]),
             after.replaceInStrings(":in", "") + QStringList{"user:дальше"});
    QCOMPARE(session->messages()->messages().last().text(), QString("ok"));
    const auto conversation = stored(*_store, session->conversationId());
    QCOMPARE(shown(*conversation), shown(session->messages()->messages()));
}

// A reopened conversation is the stored one exactly (texts, roles, context switches,
// options), and the next prompt sends exactly its messages in context, in order.
void TestQelChatSession::reopenShowsItAsItWasAndContinuesIt() {
    qint64 id = 0;
    QList<QelChatMessage> before;
    {
        // The inner scope ends this session before the store is closed and opened again below.
        auto session = newSession(_store.get());
        session->addMessages({QelChatMessage(QelChatRole::user, "заготовка", true)});
        _server->script(kPath, script({{piece("Ответ **один**.\n\n```\nкод\n```"), 0}}));
        session->send("Первый вопрос");
        QTRY_VERIFY(session->isReady());
        _server->script(kPath, script({{piece("Ответ два."), 0}}));
        session->send("Второй вопрос");
        QTRY_VERIFY(session->isReady());
        // The list here is the added message, first prompt, first answer, second prompt, second
        // answer. The switch comes before the removal because indexes shift: once row 0 is gone,
        // index 1 is the first answer.
        session->setInContextAt(1, false); // the first prompt
        session->removeMessageAt(0);       // the message added before it
        session->setOptions(QelOpenAiChatOptions(0.4, 1, true, 240, 0.2, -0.2));
        id = session->conversationId();
        before = session->messages()->messages();
    }
    QCOMPARE(shown(before), (QStringList{"user:Первый вопрос:out",
                                         "assistant:Ответ **один**.\n\n```\nкод\n```:in",
                                         "user:Второй вопрос:in", "assistant:Ответ два.:in"}));

    // Another start: a new session over the same folder.
    _store.reset();
    // The old store was reset on its own line first. A plain assignment would open the new one
    // while the old one still had the folder.
    _store = openStore(_root->path(), QStringLiteral("account-1"));
    // Makes sure that what is compared below was read back from disk.
    QVERIFY(_store->isPersistent());
    auto session = newSession(_store.get());
    QSignalSpy reset(session.get(), &QelChatSession::conversationReset);
    QVERIFY(qelWait(session->openConversation(id)));
    QCOMPARE(reset.size(), 1);
    QCOMPARE(session->conversationId(), id);
    // The title comes from the first prompt sent, not from the message added before it, and stays
    // after that prompt was put out of context.
    QCOMPARE(session->title(), QString("Первый вопрос"));
    QCOMPARE(shown(session->messages()->messages()), shown(before));
    QCOMPARE(session->options(), QelOpenAiChatOptions(0.4, 1, true, 240, 0.2, -0.2));
    // The client that makes the requests must get the stored options too, or the conversation
    // would go on with different ones than it shows.
    QCOMPARE(session->chatClient()->options(), session->options());

    // Leaves the next prompt's request as the only one, at index 0.
    _server->clearRequests();
    _server->script(kPath, script({{piece("Ответ три."), 0}}));
    session->send("Третий вопрос");
    QTRY_VERIFY(session->isReady());
    const auto requests = _server->requestsTo(kPath);
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(sent(requests[0]),
             (QStringList{"assistant:Ответ **один**.\n\n```\nкод\n```", "user:Второй вопрос",
                          "assistant:Ответ два.", "user:Третий вопрос"}));
    // 240 was set in the earlier session, so it has come through the store and into the request.
    QCOMPARE(nlohmann::json::parse(requests[0].body)["data"]["max_tokens"].get<int>(), 240);
    const auto conversation = stored(*_store, id);
    QCOMPARE(shown(*conversation), shown(session->messages()->messages()));
    // Four messages were stored before; the third prompt and its answer make six. The reopened
    // conversation was continued, not copied.
    QCOMPARE(conversation->messages.size(), 6);

    // A conversation that is not there leaves the one shown as it is.
    QVERIFY(!qelWait(session->openConversation(id + 1000)));
    QCOMPARE(session->conversationId(), id);
}

// A long conversation shows its end at once and its earlier messages once they are read; a
// prompt sent before they are there is asked with every message in context, in order.
void TestQelChatSession::longConversationOpensAtItsEndThenWhole() {
    // More than two first parts, so opening has to read an earlier part, and one larger than the
    // first.
    const int total = 2 * QelChatSession::firstPartSize + 37;
    const qint64 id = _store->createConversation("Длинный", QelOpenAiChatOptions());
    QList<QelChatMessage> all;
    for (int i = 0; i < total; ++i) {
        // Even numbers are the user's and odd ones the bot's; numbers 0, 5, 10 and so on are out
        // of context. Missing or swapped messages and lost switches therefore show in the
        // comparisons.
        all.append(QelChatMessage(i % 2 ? QelChatRole::bot : QelChatRole::user,
                                  QStringLiteral("сообщение %1").arg(i), i % 5 != 0));
        _store->appendMessage(id, all.back());
    }
    qelWait(_store->flush());

    auto session = newSession(_store.get());
    // Filling the list on opening is not counted here; the spy gets the rows added after it.
    QSignalSpy added(session->messages(), &QAbstractItemModel::rowsInserted);
    QStringList firstShown;
    bool completeAtFirst = true;
    bool sentAtOnce = false;
    std::optional<QCoro::Task<bool>> again;
    // Runs inside the signal, the moment when only the end of the conversation is there. What is
    // noted and sent here therefore falls before the earlier messages arrive.
    connect(session.get(), &QelChatSession::conversationReset, this, [&] {
        firstShown = shown(session->messages()->messages());
        completeAtFirst = session->isComplete();
        _server->script(kPath, script({{piece("Ответ сразу."), 0}}));
        sentAtOnce = session->send("Вопрос сразу");
        // Opening it again waits for all of it.
        again = session->openConversation(id);
    });
    QVERIFY(qelWait(session->openConversation(id)));
    // The first part is the last firstPartSize messages, with the prompt not yet sent.
    QCOMPARE(firstShown, shown(all.mid(total - QelChatSession::firstPartSize)));
    QVERIFY(!completeAtFirst);
    QVERIFY(sentAtOnce);
    QVERIFY(again && qelWait(std::move(*again)));
    QVERIFY(session->isComplete());
    QTRY_VERIFY(session->isReady());

    QList<QelChatMessage> expected = all;
    expected << QelChatMessage(QelChatRole::user, "Вопрос сразу", true)
             << QelChatMessage(QelChatRole::bot, "Ответ сразу.", true);
    // The prompt stands after all the older messages, although it was added before most of them
    // were read.
    QCOMPARE(shown(session->messages()->messages()), shown(expected));
    // The earlier part came as rows inserted at the start, between the prompt and its answer.
    QList<std::pair<int, int>> additions; // first row, count
    // rowsInserted gives the parent, the first row and the last row, both included, hence the 1
    // added for the count.
    for (const QList<QVariant>& signal : added)
        additions.append({signal.at(1).toInt(), signal.at(2).toInt() - signal.at(1).toInt() + 1});
    const int firstPart = QelChatSession::firstPartSize;
    // With a first part of F rows, the prompt lands at row F. The earlier total - F rows then go
    // in at 0 and push it to row total, so the answer lands at total + 1.
    QCOMPARE(additions,
             (QList<std::pair<int, int>>{{firstPart, 1}, {0, total - firstPart}, {total + 1, 1}}));
    const auto requests = _server->requestsTo(kPath);
    QCOMPARE(requests.size(), size_t(1));
    QStringList context;
    // The first total + 1 messages are the old ones and the prompt. The answer is left out, since
    // it did not exist when the request was made.
    for (const QelChatMessage& m : expected.mid(0, total + 1))
        if (m.inContext())
            context << m.role().wireText() + ":" + m.text();
    QCOMPARE(sent(requests[0]), context);
    QCOMPARE(shown(*stored(*_store, id)), shown(expected));
    // Messages of both parts have their store ids, whichever read brought them.
    for (int i = 0; i < total; ++i)
        QVERIFY(session->messageIdAt(i) != 0);
}

// A growing answer reaches the store while it streams, as not complete; its end completes it.
void TestQelChatSession::answerIsStoredWhileItStreams() {
    // The third piece stays away for the whole test, so the answer is still open while the store
    // is read.
    _server->script(kPath, script({{piece("Часть один. "), 0},
                                   {piece("Часть два. "), 100},
                                   {piece("Конец."), 20000}}));
    auto session = newSession(_store.get());
    session->send("вопрос");
    QTRY_COMPARE(session->streamedText(), QString("Часть один. Часть два. "));
    const qint64 id = session->conversationId();
    // Within a save interval (50 ms here) the store has what came, marked as not ended.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The lambda is called afresh at each try, so each try flushes and reads the store
            // again until the save has happened.
            const auto c = stored(*_store, id);
            return c && c->messages.size() == 2 && c->messages[1].cutOff &&
                   c->messages[1].message.text() == "Часть один. Часть два. ";
        }(),
        3000);
    session->stop();
    const auto conversation = stored(*_store, id);
    QCOMPARE(shown(*conversation),
             (QStringList{"user:вопрос:in", "assistant:Часть один. Часть два. :in"}));
    // The same message that was marked as cut off a moment ago is now complete: stop() counts as a
    // proper end.
    QVERIFY(!conversation->messages[1].cutOff);
}

// Choosing another conversation mid-answer ends that answer as stop does, complete in the
// store; choosing the one shown changes nothing.
void TestQelChatSession::openingAnotherEndsTheAnswerInProgress() {
    auto session = newSession(_store.get());
    const qint64 first = answeredConversation(*session, "Первый", "ok");
    QVERIFY(first);
    session->newConversation();
    _server->script(kPath, script({{piece("Начало. "), 0}, {piece("конец"), 20000}}));
    session->send("Второй");
    QTRY_COMPARE(session->streamedText(), QString("Начало. "));
    const qint64 second = session->conversationId();
    // Opening gives true here, though nothing is read or reset.
    QVERIFY(qelWait(session->openConversation(second))); // the one shown: still streaming
    QVERIFY(session->isStreaming());

    QVERIFY(qelWait(session->openConversation(first)));
    QVERIFY(!session->isStreaming());
    QCOMPARE(shown(session->messages()->messages()),
             (QStringList{"user:Первый:in", "assistant:ok:in"}));
    // Read after the session moved on, so the part was written under its own conversation and not
    // under the one opened.
    const auto stopped = stored(*_store, second);
    QCOMPARE(shown(*stopped), (QStringList{"user:Второй:in", "assistant:Начало. :in"}));
    QVERIFY(!stopped->messages[1].cutOff);
}

// A conversation still being read when the user moves on is not shown when it arrives.
void TestQelChatSession::anOvertakenOpeningShowsNothing_data() {
    QTest::addColumn<bool>("opensAnother");
    QTest::newRow("a new conversation meanwhile") << false;
    QTest::newRow("another one opened meanwhile") << true;
}

void TestQelChatSession::anOvertakenOpeningShowsNothing() {
    QFETCH(bool, opensAnother);
    auto session = newSession(_store.get());
    const qint64 first = answeredConversation(*session, "Первый", "ok");
    session->newConversation();
    const qint64 second = answeredConversation(*session, "Второй", "да");
    QVERIFY(first && second);
    // The second conversation is the one shown at this point. Leaving it makes opening it below a
    // real opening, not the case where it is already there.
    session->newConversation();

    // The store answers from its own thread: the read of the first is still on its way.
    QCoro::Task<bool> opening = session->openConversation(first);
    if (opensAnother)
        QVERIFY(qelWait(session->openConversation(second)));
    else
        session->newConversation();
    // The overtaken opening ends with false and does not hang. The task can only be moved, hence
    // std::move.
    QVERIFY(!qelWait(std::move(opening)));
    if (opensAnother) {
        QCOMPARE(session->conversationId(), second);
        QCOMPARE(shown(session->messages()->messages()),
                 (QStringList{"user:Второй:in", "assistant:да:in"}));
    } else {
        QCOMPARE(session->conversationId(), qint64(0));
        QVERIFY(session->messages()->messages().isEmpty());
    }
}

void TestQelChatSession::brokenAnswerIsStoredOutOfContext() {
    // The second piece is cut after 12 bytes and the connection dropped, so that piece never
    // becomes whole and only "Начало" counts as received.
    auto broken = script({{piece("Начало"), 0}, {piece("дальше").substr(0, 12), 30}});
    broken.dropAfterChunks = true;
    _server->script(kPath, broken);
    auto session = newSession(_store.get());
    QSignalSpy failed(session.get(), &QelChatSession::streamFailed);
    session->send("вопрос");
    QTRY_VERIFY(session->isReady());
    QCOMPARE(failed.size(), 1);
    const QStringList messages = shown(session->messages()->messages());
    // The prompt, the part that came and two messages about the failure.
    QCOMPARE(messages.size(), 4);
    QCOMPARE(messages[1], QString("assistant:Начало:out"));
    const auto conversation = stored(*_store, session->conversationId());
    QCOMPARE(shown(*conversation), messages);
    // Broken is not the same as cut off: the failure was handled and the answer closed, so the
    // flag stays clear.
    for (const QelStoredMessage& m : conversation->messages)
        QVERIFY(!m.cutOff);
}

// An update that does not fit leaves a gap in the answer: the answer goes on, and however it
// ends, what came is kept out of context (stored so too) with the reason beside it: the
// warning, or the error that ended it.
void TestQelChatSession::answerWithAGapEndsOutOfContext_data() {
    QTest::addColumn<Ending>("ending"); // done: the rest of the answer arrives
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("reason"); // "ERROR: …" message; its "Trace: …" follows

    // The update has no "mode" at all, and the error text reports the absent member as null. The
    // comparison is on the exact text.
    const QString misfit = R"(JSON type error: member "mode" must be string, got null)";
    QTest::newRow("the rest arrives") << Ending::done << "Начало и конец" << misfit;
    QTest::newRow("stopped") << Ending::stop << "Начало" << misfit;
    QTest::newRow("session destroyed") << Ending::destroyed << "Начало" << misfit;
    // Here the reason is the later error, not the warning about the gap: what ended the answer
    // comes first.
    QTest::newRow("then the body breaks")
        << Ending::error << "Начало" << qelTr("chatAnswer.notUtf8");
}

void TestQelChatSession::answerWithAGapEndsOutOfContext() {
    QFETCH(Ending, ending);
    QFETCH(QString, answer);
    QFETCH(QString, reason);

    // The misfit comes with the first piece, so it is read before the test acts.
    const QByteArray misfit =
        R"({"message":{"role":"assistant","content":"x"}})" + qelChatSeparator();
    // The byte \xff can't occur in UTF-8, so this frame makes reading the body fail. In the other
    // rows the rest is an ordinary piece.
    const QByteArray rest = ending == Ending::error ? qelChatFrame("\xff") + qelChatSeparator()
                                                    : qelChatPiece(QStringLiteral(" и конец"));
    // When the test itself ends the answer, the rest must not arrive first, so the server keeps it
    // until release().
    const bool held = ending == Ending::stop || ending == Ending::destroyed;
    const int ended = _server->scriptsEnded();
    _server->script(kPath,
                    script({{(qelChatPiece(QStringLiteral("Начало")) + misfit).toStdString(), 0},
                            {rest.toStdString(), 0, held}}));
    auto session = newSession(_store.get());
    QSignalSpy answered(session.get(), &QelChatSession::answered);
    QSignalSpy failed(session.get(), &QelChatSession::streamFailed);
    QVERIFY(session->send("вопрос"));
    const qint64 id = session->conversationId();
    QVERIFY(id > 0);
    if (held) {
        QTRY_COMPARE(session->streamedText(), QString("Начало"));
        if (ending == Ending::stop)
            session->stop();
        else
            session.reset();
        // The server is let go only after the ending, so the rest is offered to an answer that is
        // already over and must not change it.
        _server->release();
    } else {
        QTRY_VERIFY(session->isReady());
    }
    // Nothing more arrives from the answer.
    QVERIFY(qelScriptsEnded(*_server, ended + 1));

    // For the row where the rest arrives this is the prompt in context, then "Начало и конец", the
    // error and the trace, all three out of it.
    const QStringList messages{
        "user:вопрос:in", "assistant:" + answer + ":out", "assistant:ERROR: " + reason + ":out",
        QString("assistant:Trace: ") +
            (ending == Ending::error ? "QelTransportError" : "QelJsonTypeError") + ":out"};
    if (session) {
        QVERIFY(session->isReady());
        QCOMPARE(shown(session->messages()->messages()), messages);
        // An answer with a gap is told as failed even when its text came to the end or the user
        // stopped it.
        QCOMPARE(answered.size(), 0);
        QCOMPARE(failed.size(), 1);
    }
    // For the destroyed session this is the only check: its destructor had to put the answer and
    // the reason into the store.
    const auto conversation = stored(*_store, id);
    QVERIFY(conversation);
    QCOMPARE(shown(*conversation), messages);
}

// Every ordered pair of endings at each moment: the first one decides how the answer ends,
// the second changes nothing. One end is told, and the conversation keeps exactly what came,
// complete in the store (nothing left cut off).
void TestQelChatSession::answerEndsAtMostOnce_data() {
    QTest::addColumn<Moment>("moment");
    QTest::addColumn<Ending>("first");
    QTest::addColumn<Ending>("second");
    const Ending endings[] = {Ending::done, Ending::error, Ending::stop, Ending::destroyed,
                              Ending::switched};
    // Three moments and 5 x 5 pairs give 75 rows, including an ending followed by itself.
    for (Moment moment : {Moment::beforeHeaders, Moment::midStream, Moment::longAnswerWorkerBusy})
        for (Ending first : endings)
            for (Ending second : endings)
                QTest::addRow("%s: %s, then %s", kMomentNames[int(moment)],
                              kEndingNames[int(first)], kEndingNames[int(second)])
                    << moment << first << second;
}

void TestQelChatSession::answerEndsAtMostOnce() {
    QFETCH(Moment, moment);
    QFETCH(Ending, first);
    QFETCH(Ending, second);
    const bool fromBackend[] = {true, true, false, false, false}; // by Ending
    auto backend = [&](Ending e) { return fromBackend[int(e)]; };
    // The backend's way to end: the first done or error of the pair (done when neither).
    const bool breaks = backend(first) ? first == Ending::error : second == Ending::error;

    // Stays empty before the headers, where nothing has come.
    QString part; // what has come when the endings happen
    if (moment == Moment::midStream)
        part = QStringLiteral("Начало. ");
    // Forty paragraphs of a phrase repeated twenty times, enough to be sent in many pieces below.
    for (int i = 0; moment == Moment::longAnswerWorkerBusy && i < 40; ++i)
        part += QStringLiteral("Абзац %1 длинного ответа, ").arg(i).repeated(20) + "\n\n";
    devserver::ScriptedResponse response = script({});
    if (moment == Moment::beforeHeaders) {
        // Headers and body wait for release(), so the endings happen while the request has no
        // reply.
        response.headersHeld = true;
        if (breaks) {
            // A refusal arrives as a JSON body with an error status, not as a broken stream, and
            // the session handles it differently; see the expected messages below.
            response.status = 503;
            response.contentType = "application/json";
            response.chunks.push_back({R"({"error":"down"})", 0});
        } else {
            response.chunks.push_back({piece("Конец."), 0});
        }
    } else {
        // Pieces of at most 1000 characters; the short mid-stream part fits into one.
        for (qsizetype at = 0; at < part.size(); at += 1000)
            response.chunks.push_back({piece(part.mid(at, 1000)), 0});
        // The body breaks on a character that is not UTF-8: a connection closed between two
        // pieces is not told from the body's end every time by Qt's HTTP client.
        const QByteArray tail = breaks ? qelChatFrame("\xff") + qelChatSeparator()
                                       : qelChatPiece(QStringLiteral("Конец."));
        // The true holds this last chunk until release(): the test decides when the backend ends
        // the answer.
        response.chunks.push_back({tail.toStdString(), 0, true});
    }
    const int ended = _server->scriptsEnded();
    _server->script(kPath, response);

    // The store's worker held, as a slow disk would, while the long answer comes in.
    QSemaphore entered, go;
    // A failed check returns from the test early. The guard then still frees the worker, which
    // would otherwise block the closing of the store. It is declared after the semaphores, so it
    // runs before they are destroyed.
    auto openWorker = qScopeGuard([&] { go.release(); });
    if (moment == Moment::longAnswerWorkerBusy) {
        _store->postForTesting([&] {
            entered.release();
            go.acquire();
        });
        entered.acquire();
    }

    auto session = newSession(_store.get());
    QSignalSpy answered(session.get(), &QelChatSession::answered);
    QSignalSpy failed(session.get(), &QelChatSession::streamFailed);
    // Counts how often the session becomes ready again, which should be once for one answer.
    QSignalSpy ready(session.get(), &QelChatSession::readyChanged);
    QVERIFY(session->send("вопрос"));
    const qint64 id = session->conversationId();
    QVERIFY(id > 0);
    if (moment == Moment::beforeHeaders)
        QTRY_COMPARE(_server->requestsTo(kPath).size(), size_t(1));
    else
        QTRY_COMPARE(session->streamedText(), part);

    bool switched = false;
    for (Ending ending : {first, second}) {
        switch (ending) {
        case Ending::done:
        case Ending::error:
            // Both backend endings are the same act, as the script already fixes which one it is.
            // A second release has nothing left to let go.
            _server->release();
            // Waiting makes the first ending take effect before the second is tried. As a second
            // ending it is not waited for, since the session may no longer exist.
            if (ending == first)
                QTRY_VERIFY(session->isReady());
            break;
        case Ending::stop:
            if (session)
                session->stop();
            break;
        case Ending::destroyed:
            session.reset();
            break;
        case Ending::switched:
            if (session)
                session->newConversation();
            // Counts only if a session was there to switch; after "session destroyed" there is
            // none.
            switched = switched || session;
            break;
        }
    }
    // The worker is freed by hand on the next line, so the guard must not do it again.
    openWorker.dismiss();
    // Has to come before the store is read: stored() flushes, and that would wait for the held
    // worker.
    go.release();
    QVERIFY(qelScriptsEnded(*_server, ended + 1));

    // The first ending decides.
    QStringList messages{"user:вопрос:in"};
    int answers = 0, failures = 0;
    // The refusal is shown as an apology and the reason, both in context. It is told neither as
    // answered nor as failed, so both counts stay 0 while the session still becomes ready.
    if (first == Ending::error && moment == Moment::beforeHeaders) {
        messages << "assistant:" + qelTr("sorryErrorOccur") + ":in"
                 << "assistant:ERROR: down:in";
    } else if (first == Ending::error) {
        messages << "assistant:" + part + ":out"
                 << "assistant:ERROR: " + qelTr("chatAnswer.notUtf8") + ":out"
                 << "assistant:Trace: QelTransportError:out";
        failures = 1;
    } else if (first == Ending::done) {
        // In the mid-stream rows this gives "Начало. Конец."; before the headers, where the part
        // is empty, just "Конец.".
        messages << "assistant:" + part + "Конец.:in";
        answers = 1;
    } else if (moment != Moment::beforeHeaders) {
        // Stop, destroy and switch alike keep the part as a normal answer in context. Before the
        // headers they add nothing to the prompt.
        messages << "assistant:" + part + ":in";
        answers = first == Ending::destroyed ? 0 : 1; // nobody is left to tell
    }
    // A session destroyed before the headers goes without telling that it is ready; destroyed
    // mid-stream, it first closes the answer and tells it once.
    const int ends = first == Ending::destroyed && moment == Moment::beforeHeaders ? 0 : 1;
    QCOMPARE(answered.size(), answers);
    QCOMPARE(failed.size(), failures);
    // The signal also comes with false when the prompt is sent, so only those with true are
    // counted.
    QCOMPARE(ready.count(QVariantList{true}), ends);

    const auto conversation = stored(*_store, id);
    QVERIFY(conversation);
    QCOMPARE(shown(*conversation), messages);
    // Includes the rows where the worker was held: the last write, the one that completes the
    // answer, has to win over earlier saves.
    for (const QelStoredMessage& m : conversation->messages)
        QVERIFY(!m.cutOff);
    if (!session)
        return;
    QVERIFY(session->isReady());
    QVERIFY(!session->isStreaming());
    // After a switch the session shows the new, empty conversation; the answer was checked in the
    // store above.
    if (switched) {
        QVERIFY(session->messages()->messages().isEmpty());
        return;
    }
    QCOMPARE(shown(session->messages()->messages()), messages);
    for (int i = 0; i < messages.size(); ++i)
        QVERIFY(!session->isCutOff(i));
}

// One store per account, in a folder named without the account id; each sees its own only.
void TestQelChatSession::eachAccountSeesOnlyItsOwn() {
    const QString uidA = QStringLiteral("uid-Alice-123"), uidB = QStringLiteral("uid-Bob-456");
    auto storeA = openStore(_root->path(), uidA);
    auto storeB = openStore(_root->path(), uidB);
    QVERIFY(QelChatStore::accountFolder(_root->path(), uidA) !=
            QelChatStore::accountFolder(_root->path(), uidB));
    QVERIFY(!QelChatStore::accountFolder(_root->path(), uidA).contains(uidA));
    for (auto [store, prompt] :
         {std::pair{storeA.get(), "Вопрос Алисы"}, std::pair{storeB.get(), "Вопрос Боба"}}) {
        // Made inside the loop, so each session is gone before its store is closed below.
        auto session = newSession(store);
        _server->script(kPath, script({{piece("ok"), 0}}));
        // The prompt is short and on one line, so it becomes the title by which the conversation
        // is recognised later.
        session->send(prompt);
        QTRY_VERIFY(session->isReady());
    }
    storeA.reset();
    storeB.reset();
    // Signed in again, each account finds its own conversation and nothing of the other.
    for (auto [uid, title] : {std::pair{uidA, "Вопрос Алисы"}, std::pair{uidB, "Вопрос Боба"}}) {
        auto store = openStore(_root->path(), uid);
        const auto list = qelWait(store->conversations());
        // A size of 1 shows both things: the account's own conversation is back, and the other's
        // is not listed.
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].title, QString(title));
    }
    // Looks at the names directly inside the root, where neither account may be recognisable from
    // a file or folder.
    for (const QFileInfo& entry :
         QDir(_root->path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
        QVERIFY2(!entry.fileName().contains("Alice") && !entry.fileName().contains("Bob"),
                 qPrintable(entry.fileName()));
}

// Killed mid-answer (after the stand-in sent part of it and the store wrote it), the program
// finds the part at its next start, cut off, with its context switch like any message's.
void TestQelChatSession::crashMidAnswerLeavesThePartCutOff() {
    if (!_store->isPersistent())
        QSKIP("the store keeps nothing on disk here");
    // This process lets go of its store before the child opens one under the same root.
    _store.reset();
    _server->script(kPath, script({{piece("Часть ответа. "), 0}, {piece("остаток"), 60000}}));
    QProcess child;
    // The child's error output goes to the console of the test, while its stdout stays readable
    // here for the marker.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this very executable; the option makes main run the streaming child instead of the
    // tests.
    child.start(
        QCoreApplication::applicationFilePath(),
        {"--stream-into-store", _root->path(), QString::fromStdString(_server->baseUrl())});
    QVERIFY(child.waitForStarted());
    QByteArray out;
    // The output is collected across tries, because the marker can arrive in parts. The rest of
    // the answer is due long after this timeout, so the child is still mid-answer when the marker
    // is seen.
    QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("STORED\n"), 20000);
    child.kill(); // SIGKILL: nothing of the child's own runs after it
    QVERIFY(child.waitForFinished());
    // Confirms that the child was killed and did not leave by itself, in which case its
    // destructors could have completed the answer.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    auto store = openStore(_root->path(), QStringLiteral("crash-account"));
    QVERIFY(store->problem().isEmpty()); // the killed copy's lock is not in the way
    const auto list = qelWait(store->conversations());
    QCOMPARE(list.size(), 1);
    const auto conversation = qelWait(store->conversation(list[0].id));
    QVERIFY(conversation);
    QCOMPARE(shown(*conversation),
             (QStringList{"user:Вопрос перед сбоем:in", "assistant:Часть ответа. :in"}));
    // The mark is what remains when no end was ever written; stop() or a destroyed session would
    // have cleared it.
    QVERIFY(conversation->messages[1].cutOff);

    auto session = newSession(store.get());
    QVERIFY(qelWait(session->openConversation(list[0].id)));
    // The flag is available by row in the session as well, so a view can mark the answer; the
    // prompt before it is whole.
    QVERIFY(session->isCutOff(1));
    QVERIFY(!session->isCutOff(0));
    // Out of context at the user's word, and so it is not sent.
    session->setInContextAt(1, false);
    _server->script(kPath, script({{piece("ok"), 0}}));
    session->send("Продолжим");
    QTRY_VERIFY(session->isReady());
    // The last request is taken because the child's own request went to the same server and was
    // recorded there earlier.
    QCOMPARE(sent(_server->requestsTo(kPath).back()),
             (QStringList{"user:Вопрос перед сбоем", "user:Продолжим"}));
    // The switch was made on a message read from an earlier run, and it reaches the store as it
    // would for a new one.
    const auto after = stored(*store, list[0].id);
    QVERIFY(!after->messages[1].message.inContext());
}

int main(int argc, char* argv[]) {
    // Created before the choice below, since both the tests and the child need the application
    // object for their event loop.
    QCoreApplication app(argc, argv);
    // Checked before Qt Test sees the arguments, as it would reject an option it does not know.
    if (argc == 4 && qstrcmp(argv[1], "--stream-into-store") == 0)
        return streamIntoStore(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestQelChatSession test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qel_chat_session.moc"
