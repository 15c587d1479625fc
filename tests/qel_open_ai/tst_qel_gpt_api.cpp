#include "devserver/dev_server.h"
#include "qel_app_utils/network/qel_http_failure.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_open_ai/qel_gpt_api/qel_gpt_api.h"
#include "qel_open_ai/utils/qel_json_fixer.h"
#include "tests/support/qel_chat_frame.h"
#include "tests/support/qel_full_listener.h"
#include "tests/support/qel_log_capture.h"
#include "tests/support/qel_script_wait.h"

#include <QCoroTask>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const std::string kPath = "/gpts/qel_gpt_api/chat";
// A piece of an answer body, for the stand-in's script.
std::string piece(const char* text) {
    return qelChatPiece(QString::fromUtf8(text)).toStdString();
}

devserver::ScriptedResponse script(std::vector<devserver::ScriptedChunk> chunks) {
    devserver::ScriptedResponse response;
    response.contentType = "text/event-stream";
    response.chunks = std::move(chunks);
    return response;
}

struct Listener {
    // Ends the connections with the listener: a stream destroyed later tells nobody.
    QObject context;
    // "update:<mode>:<content>", "warning:<type>", "error:<type>", "done", "finished"
    QStringList events;
    QString answer;
    bool done = false;
    // Called after each event is noted, from the stream's own signal.
    std::function<void(const QString& event)> onEvent;
    QSignalSpy updates, warnings, errors, dones, finishes;

    explicit Listener(QelChatStream* stream)
        : updates(stream, &QelChatStream::update), warnings(stream, &QelChatStream::warning),
          errors(stream, &QelChatStream::error), dones(stream, &QelChatStream::done),
          finishes(stream, &QelChatStream::finished) {
        QObject::connect(stream, &QelChatStream::update, &context,
                         [this](const QelSdkChatUpdate& u) {
                             answer = u.mode() == QelSdkTextUpdateMode::replace
                                          ? u.message().content()
                                          : answer + u.message().content();
                             note("update:" + u.mode().name() + ":" + u.message().content());
                         });
        QObject::connect(stream, &QelChatStream::warning, &context, [this](const QelErrorPtr& e) {
            note("warning:" + QString::fromLatin1(e->typeName()));
        });
        QObject::connect(stream, &QelChatStream::error, &context, [this](const QelErrorPtr& e) {
            note("error:" + QString::fromLatin1(e->typeName()));
        });
        QObject::connect(stream, &QelChatStream::done, &context, [this] {
            done = true;
            note("done");
        });
        QObject::connect(stream, &QelChatStream::finished, &context, [this] { note("finished"); });
    }

    void note(const QString& event) {
        events.append(event);
        if (onEvent)
            onEvent(event);
    }
};

// The outcome of requestStream, waited for in a nested event loop.
struct Requested {
    QelChatStream* stream = nullptr;
    // Listening from the moment the stream is handed over, as its user does: the nested loop
    // may deliver its first events before the caller gets it.
    std::shared_ptr<Listener> listener;
    QString errorType;
    QString errorText;
    int status = 0;
    // Cancels the stream the moment it is handed over, before anything can be delivered.
    bool cancelAtOnce = false;
    QelRequestHandle handle; // gives this request up
};

QCoro::Task<void> requestInto(QelGptApi& api, QList<QelSdkMessage> messages, Requested& out) {
    try {
        out.stream = co_await api.requestStream(std::move(messages), out.handle);
        out.listener = std::make_shared<Listener>(out.stream);
        if (out.cancelAtOnce)
            out.stream->cancel();
    } catch (const QelHttpStatusError& e) {
        out.errorType = e.typeName();
        out.errorText = e.description();
        out.status = e.status();
    } catch (const QelError& e) {
        out.errorType = e.typeName();
        out.errorText = e.description();
    }
}

QCoro::Task<void> requestAndMark(QelGptApi& api, QList<QelSdkMessage> messages, Requested& out,
                                 bool& finished) {
    co_await requestInto(api, std::move(messages), out);
    finished = true;
}

Requested request(QelGptApi& api, QList<QelSdkMessage> messages) {
    Requested out;
    QCoro::waitFor(requestInto(api, std::move(messages), out));
    return out;
}

// Everything a stream delivers, in order.

const QList<QelSdkMessage> kConversation{
    {"user", "Привет"}, {"assistant", "Здравствуйте"}, {"user", "Как дела?"}};

// What the test does to a stream, and when.
enum class Act {
    nothing,
    cancelAtOnce,    // as it is handed over, before the first turn of the event loop
    cancel,          // once the trigger event was delivered
    cancelInHandler, // from the trigger event's own handler
    destroy,         // delete, once the trigger event was delivered
};

} // namespace

Q_DECLARE_METATYPE(Act)

class TestQelGptApi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void sendsTheExactRequest();
    void sendsAnEmptyKeyAsAnEmptyHeader();
    void sendsALongRequestExactly();
    void streamsTheDemoAnswer();
    void failsWithoutAStream_data();
    void failsWithoutAStream();
    void refusedConnectionFails();
    void responseThatNeverBeginsTimesOut();
    void connectTimeout_data();
    void connectTimeout();
    void stallInTheBodyEndsWithTheReceiveTimeout();
    void droppedConnectionEndsWithAnError();
    void misfitFrameIsAWarningAndTheStreamGoesOn();
    void endsExactlyOnce_data();
    void endsExactlyOnce();
    void unreadableBodyEndsWithAnError_data();
    void unreadableBodyEndsWithAnError();
    void cancelStopsDeliveryAndClosesTheConnection();
    void stoppingClosesTheBackendsConnection_data();
    void stoppingClosesTheBackendsConnection();
    void givingUpOneRequestLeavesTheOtherAlone();
    void brokenStreamDoesNotSpoilTheNextOne();
    void optionsTakeEffectWithTheNextRequest();
    void keyNeverReachesALog();

private:
    std::unique_ptr<devserver::DevServer> _server;
    QString _base;
};

void TestQelGptApi::initTestCase() {
    QelCatalogue::instance().init(QelPaths::assetRoot()); // failure texts
    _server = std::make_unique<devserver::DevServer>();
    _server->streamDelayMs = 0;
    QVERIFY(_server->start() > 0);
    _base = QString::fromStdString(_server->baseUrl());
}

void TestQelGptApi::cleanupTestCase() {
    _server.reset();
}

void TestQelGptApi::init() {
    _server->clearRequests();
    _server->clearScripts();
}

void TestQelGptApi::sendsTheExactRequest() {
    _server->script(kPath, script({{piece("ok"), 0}}));
    QelGptApi api("key-1", _base, QelOpenAiChatOptions(0.4, 1, true, 400, 1.2, -0.6));
    const Requested r = request(api, kConversation);
    QVERIFY2(r.stream, qPrintable(r.errorText));
    Listener& listener = *r.listener;
    QTRY_VERIFY(listener.done);

    const auto requests = _server->requestsTo(kPath);
    QCOMPARE(requests.size(), size_t(1));
    const devserver::RecordedRequest& sent = requests[0];
    QCOMPARE(sent.method, std::string("POST"));
    QCOMPARE(sent.header("Accept"), std::string("text/event-stream"));
    QCOMPARE(sent.header("Cache-Control"), std::string("no-cache"));
    QCOMPARE(sent.header("api_key"), std::string("key-1"));
    QCOMPARE(sent.header("Content-Type"), std::string("application/json"));
    QCOMPARE(sent.header("Content-Length"), std::to_string(sent.body.size()));
    // Only n and max_tokens of the options travel; members in this order.
    QCOMPARE(QString::fromStdString(sent.body),
             QString(R"({"data":{"user":"qel_developer","messages":[)"
                     R"({"role":"user","content":"Привет"},)"
                     R"({"role":"assistant","content":"Здравствуйте"},)"
                     R"({"role":"user","content":"Как дела?"}],"n":1,"max_tokens":400},)"
                     R"("model":"openai/gpt-3.5-turbo"})"));
}

// A long conversation (a pasted file) is written out away from the GUI thread, byte for byte
// as a short one is; a client that goes meanwhile sends nothing.
void TestQelGptApi::sendsALongRequestExactly() {
    _server->script(kPath, script({{piece("ok"), 0}}));
    QString pasted;
    for (int i = 0; pasted.size() < 300000; ++i)
        pasted += QString("Строка %1 \"файла\"\tс\\символами.\n").arg(i);
    const QList<QelSdkMessage> messages{QelSdkMessage("user", pasted)};
    QelGptApi api("key-1", _base, QelOpenAiChatOptions(0.4, 1, true, 400, 1.2, -0.6));
    const Requested r = request(api, messages);
    QVERIFY2(r.stream, qPrintable(r.errorText));
    Listener& listener = *r.listener;
    QTRY_VERIFY(listener.done);
    const auto requests = _server->requestsTo(kPath);
    QCOMPARE(requests.size(), size_t(1));
    const QelJson sent = QelJson::parse(requests[0].body);
    QCOMPARE(QString::fromStdString(sent["data"]["messages"][0]["content"].get<std::string>()),
             pasted);

    _server->clearRequests();
    auto* gone = new QelGptApi("key-1", _base, QelOpenAiChatOptions());
    Requested late;
    QCoro::Task<void> pending = requestInto(*gone, messages, late);
    delete gone;
    QCoro::waitFor(std::move(pending));
    QVERIFY(!late.stream);
    QVERIFY(late.errorType.isEmpty());
    QTest::qWait(100); // a request would have reached the server by now
    QVERIFY(_server->requestsTo(kPath).empty());
}

void TestQelGptApi::sendsAnEmptyKeyAsAnEmptyHeader() {
    // A bare server sees the request bytes as sent (the devserver's parser skips empty values).
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QByteArray received;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, this, [&, peer] {
            received += peer->readAll();
            if (received.contains("\r\n\r\n{") && received.endsWith("}"))
                peer->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        });
    });
    QelGptApi api(QString(), QString("http://127.0.0.1:%1").arg(server.serverPort()), {});
    const Requested r = request(api, {{"user", "x"}});
    QVERIFY2(r.stream, qPrintable(r.errorText));
    QVERIFY2(received.contains("\r\napi_key: \r\n"), received.constData());
}

void TestQelGptApi::streamsTheDemoAnswer() {
    QelGptApi api("key-1", _base, {});
    const Requested r = request(api, kConversation);
    QVERIFY2(r.stream, qPrintable(r.errorText));
    Listener& listener = *r.listener;
    QTRY_VERIFY(listener.done);
    QVERIFY(listener.events.size() > 3);
    QVERIFY(listener.events.first().startsWith("update:append:"));
    QVERIFY(listener.events.at(listener.events.size() - 3).startsWith("update:replace:"));
    QCOMPARE(listener.events.mid(listener.events.size() - 2), (QStringList{"done", "finished"}));
    QVERIFY(!listener.events.join('\n').contains("error:"));
    QVERIFY2(listener.answer.contains("«Как дела?»"), qPrintable(listener.answer));
    QVERIFY2(listener.answer.contains("Сообщений в контексте: 3"), qPrintable(listener.answer));
}

void TestQelGptApi::failsWithoutAStream_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    // The backend's reason is the text; without one, a sentence with the status.
    QTest::newRow("400") << 400 << QByteArray("application/json")
                         << QByteArray(R"({"error":"no"})") << "no";
    QTest::newRow("401") << 401 << QByteArray("application/json")
                         << QByteArray(R"({"detail":"Ключ недействителен"})")
                         << "Ключ недействителен";
    QTest::newRow("404") << 404 << QByteArray("text/html") << QByteArray("<h1>404</h1>")
                         << "Сервер отклонил запрос (код 404).";
    QTest::newRow("500") << 500 << QByteArray("application/json") << QByteArray("{}")
                         << "Ошибка на сервере (код 500). Попробуйте ещё раз позже.";
    QTest::newRow("503, slow body")
        << 503 << QByteArray("application/json") << QByteArray(R"({"error":"down"})") << "down";
}

void TestQelGptApi::failsWithoutAStream() {
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    // The body arrives in two pieces after the headers, so its reason has to be waited for.
    const std::string bytes = body.toStdString();
    auto response =
        script({{bytes.substr(0, bytes.size() / 2), 50}, {bytes.substr(bytes.size() / 2), 50}});
    response.status = status;
    response.contentType = contentType.toStdString();
    _server->script(kPath, response);
    QelGptApi api("key-1", _base, {});
    const Requested r = request(api, {{"user", "x"}});
    QVERIFY(!r.stream);
    QCOMPARE(r.errorType, QString("QelHttpStatusError"));
    QCOMPARE(r.status, status);
    QCOMPARE(r.errorText, text);
    QVERIFY(!r.errorText.contains("127.0.0.1"));
}

void TestQelGptApi::refusedConnectionFails() {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QelGptApi api("key-1", QString("http://127.0.0.1:%1").arg(port), {});
    const Requested r = request(api, {{"user", "x"}});
    QVERIFY(!r.stream);
    QCOMPARE(r.errorType, QString("QelTransportError"));
    QCOMPARE(r.errorText,
             QString("Нет связи с сервером. Проверьте подключение к интернету и попробуйте ещё "
                     "раз."));
}

void TestQelGptApi::responseThatNeverBeginsTimesOut() {
    auto response = script({{piece("late"), 0}});
    response.headerDelayMs = 5000;
    _server->script(kPath, response);
    QelGptApi api("key-1", _base, {}, {std::chrono::seconds(5), std::chrono::milliseconds(200)});
    const Requested r = request(api, {{"user", "x"}});
    QVERIFY(!r.stream);
    QCOMPARE(r.errorType, QString("QelTimeoutError"));
    QCOMPARE(r.errorText, QelHttpFailure::text(QelHttpFailure::Kind::receiveTimeout,
                                               std::chrono::milliseconds(200)));
    QVERIFY2(r.errorText.contains("0.2 с"), qPrintable(r.errorText));
}

// The connect time-out covers opening the connection only: a listener that takes no
// connection runs into it, a server that answers late but within the receive time-out does not.
void TestQelGptApi::connectTimeout_data() {
    QTest::addColumn<bool>("listenerTakesNothing");
    QTest::newRow("listener takes no connection") << true;
    QTest::newRow("late answer within the receive time-out") << false;
}

void TestQelGptApi::connectTimeout() {
    QFETCH(bool, listenerTakesNothing);
    QelFullListener full;
    QVERIFY(full.isReady());
    const QString base =
        listenerTakesNothing ? QString("http://127.0.0.1:%1").arg(full.port()) : _base;
    auto late = script({{piece("late"), 0}});
    late.headerDelayMs = 900; // three connect time-outs
    _server->script(kPath, late);
    const QelGptHttpTimeouts timeouts{std::chrono::milliseconds(300), std::chrono::seconds(5)};
    QelGptApi api("key-1", base, {}, timeouts);
    const Requested r = request(api, {{"user", "x"}});
    if (listenerTakesNothing) {
        QVERIFY(!r.stream);
        QCOMPARE(r.errorType, QString("QelTimeoutError"));
        QCOMPARE(r.errorText,
                 QelHttpFailure::text(QelHttpFailure::Kind::connectTimeout, timeouts.connect));
        return;
    }
    QVERIFY2(r.stream, qPrintable(r.errorText));
    Listener& listener = *r.listener;
    QTRY_VERIFY(listener.done);
    QCOMPARE(listener.events, (QStringList{"update:append:late", "done", "finished"}));
}

void TestQelGptApi::stallInTheBodyEndsWithTheReceiveTimeout() {
    // Pieces arrive well within the time-out each, then the body stalls.
    auto response = script({{piece("a"), 0}, {piece("b"), 100}, {piece("c"), 100}});
    response.stallMsAfterChunks = 5000;
    const int ended = _server->scriptsEnded();
    _server->script(kPath, response);
    QelGptApi api("key-1", _base, {}, {std::chrono::seconds(5), std::chrono::milliseconds(300)});
    const Requested r = request(api, {{"user", "x"}});
    QVERIFY2(r.stream, qPrintable(r.errorText));
    Listener& listener = *r.listener;
    QTRY_VERIFY(r.stream->isDone());
    QVERIFY(qelScriptsEnded(*_server, ended + 1));
    // A broken answer is not a finished one: no done after the error.
    QCOMPARE(listener.events, (QStringList{"update:append:a", "update:append:b", "update:append:c",
                                           "error:QelTimeoutError", "finished"}));
}

void TestQelGptApi::droppedConnectionEndsWithAnError() {
    auto response = script({{piece("a"), 0}, {qelChatFrame("b").left(10).toStdString(), 20}});
    response.dropAfterChunks = true;
    const int ended = _server->scriptsEnded();
    _server->script(kPath, response);
    QelGptApi api("key-1", _base, {});
    const Requested r = request(api, {{"user", "x"}});
    QVERIFY2(r.stream, qPrintable(r.errorText));
    Listener& listener = *r.listener;
    QTRY_VERIFY(r.stream->isDone());
    QVERIFY(qelScriptsEnded(*_server, ended + 1));
    QCOMPARE(listener.events,
             (QStringList{"update:append:a", "error:QelTransportError", "finished"}));
}

// An update that does not fit the record is told apart from the end: the stream goes on and
// still ends with done.
void TestQelGptApi::misfitFrameIsAWarningAndTheStreamGoesOn() {
    const QByteArray misfit =
        R"({"message":{"role":"assistant","content":"x"}})" + qelChatSeparator();
    _server->script(kPath,
                    script({{piece("a"), 0}, {misfit.toStdString(), 20}, {piece("b"), 20}}));
    QelGptApi api("key-1", _base, {});
    const Requested r = request(api, {{"user", "x"}});
    QVERIFY2(r.stream, qPrintable(r.errorText));
    Listener& listener = *r.listener;
    QTRY_VERIFY(listener.done);
    QCOMPARE(listener.events, (QStringList{"update:append:a", "warning:QelJsonTypeError",
                                           "update:append:b", "done", "finished"}));
}

// Every stream ends once and only once: at most one of done and error, never both, then
// finished, also when it is cancelled or destroyed at any moment; nothing after finished, and
// a warning never ends it.
void TestQelGptApi::endsExactlyOnce_data() {
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<int>("heldFrom"); // chunks from here on wait for release(); -1: none
    QTest::addColumn<bool>("drop");    // the connection closes after the chunks, inside the body
    QTest::addColumn<Act>("act");
    QTest::addColumn<QString>("trigger"); // the event the act waits for
    QTest::addColumn<QStringList>("events");

    const QByteArray a = qelChatPiece("a"), b = qelChatPiece("b");
    const QByteArray misfit =
        R"({"message":{"role":"assistant","content":"x"}})" + qelChatSeparator();
    // Malformed UTF-8 ends the body at once (a dropped connection is not always told from
    // the body's end by Qt's HTTP client when it comes right after the last piece).
    const QByteArray bad = qelChatFrame("\xff") + qelChatSeparator();
    const QString ua = "update:append:a", ub = "update:append:b";
    const QString warned = "warning:QelJsonTypeError", broken = "error:QelTransportError";

    QTest::newRow("done") << QByteArrayList{a, b} << -1 << false << Act::nothing << QString()
                          << QStringList{ua, ub, "done", "finished"};
    QTest::newRow("error between two updates of one piece")
        << QByteArrayList{a + bad + b} << -1 << false << Act::nothing << QString()
        << QStringList{ua, broken, "finished"};
    QTest::newRow("warning, then done")
        << QByteArrayList{a, misfit, b} << -1 << false << Act::nothing << QString()
        << QStringList{ua, warned, ub, "done", "finished"};
    QTest::newRow("warning, then error")
        << QByteArrayList{a, misfit, bad, b} << -1 << false << Act::nothing << QString()
        << QStringList{ua, warned, broken, "finished"};
    QTest::newRow("cancel before data") << QByteArrayList{a, b} << -1 << false << Act::cancelAtOnce
                                        << QString() << QStringList{"finished"};
    QTest::newRow("cancel after data")
        << QByteArrayList{a, b} << 1 << false << Act::cancel << ua << QStringList{ua, "finished"};
    QTest::newRow("error after cancel")
        << QByteArrayList{a, bad} << 1 << true << Act::cancel << ua << QStringList{ua, "finished"};
    QTest::newRow("cancel after warning")
        << QByteArrayList{a, misfit, b} << 2 << false << Act::cancel << warned
        << QStringList{ua, warned, "finished"};
    QTest::newRow("cancel between two updates of one piece")
        << QByteArrayList{a + b} << -1 << false << Act::cancelInHandler << ua
        << QStringList{ua, "finished"};
    QTest::newRow("cancel from the warning's handler")
        << QByteArrayList{a + misfit + b} << -1 << false << Act::cancelInHandler << warned
        << QStringList{ua, warned, "finished"};
    QTest::newRow("cancel from done's handler")
        << QByteArrayList{a} << -1 << false << Act::cancelInHandler << QString("done")
        << QStringList{ua, "done", "finished"};
    QTest::newRow("cancel from error's handler")
        << QByteArrayList{a, bad, b} << -1 << false << Act::cancelInHandler << broken
        << QStringList{ua, broken, "finished"};
    QTest::newRow("cancel after done")
        << QByteArrayList{a} << -1 << false << Act::cancel << QString("finished")
        << QStringList{ua, "done", "finished"};
    QTest::newRow("destroyed while running")
        << QByteArrayList{a, b} << 1 << false << Act::destroy << ua << QStringList{ua, "finished"};
}

void TestQelGptApi::endsExactlyOnce() {
    QFETCH(QByteArrayList, chunks);
    QFETCH(int, heldFrom);
    QFETCH(bool, drop);
    QFETCH(Act, act);
    QFETCH(QString, trigger);
    QFETCH(QStringList, events);

    std::vector<devserver::ScriptedChunk> pieces;
    for (qsizetype i = 0; i < chunks.size(); ++i)
        pieces.push_back({chunks[i].toStdString(), 0, heldFrom >= 0 && i >= heldFrom});
    auto response = script(pieces);
    response.dropAfterChunks = drop;
    const int ended = _server->scriptsEnded();
    _server->script(kPath, response);

    QelGptApi api("key-1", _base, {});
    Requested r;
    r.cancelAtOnce = act == Act::cancelAtOnce;
    QCoro::waitFor(requestInto(api, {{"user", "x"}}, r));
    QVERIFY2(r.stream, qPrintable(r.errorText));
    Listener& listener = *r.listener;
    QPointer<QelChatStream> stream = r.stream;
    if (act == Act::cancelInHandler)
        listener.onEvent = [&](const QString& event) {
            if (event == trigger)
                stream->cancel();
        };
    if (act == Act::cancel || act == Act::destroy) {
        QTRY_VERIFY(listener.events.contains(trigger));
        if (act == Act::cancel)
            stream->cancel();
        else
            delete stream.data();
    }
    if (heldFrom >= 0)
        _server->release(); // sent only if the connection is still open
    QTRY_COMPARE(listener.finishes.size(), 1);
    // Everything the stand-in was to send is out or given up, and handled: nothing follows.
    QVERIFY(qelScriptsEnded(*_server, ended + 1));
    QCOMPARE(listener.events, events);
    QCOMPARE(listener.finishes.size(), 1);
    const qsizetype ends = listener.dones.size() + listener.errors.size();
    QCOMPARE(ends, events.filter(QRegularExpression("^(done|error:)")).size());
    QVERIFY(ends <= 1);
    QCOMPARE(listener.updates.size(), events.filter("update:").size());
    QCOMPARE(listener.warnings.size(), events.filter("warning:").size());
    if (stream) {
        QVERIFY(stream->isFinished());
        QCOMPARE(stream->isCancelled(), ends == 0); // the end was a cancel
    }
}

void TestQelGptApi::unreadableBodyEndsWithAnError_data() {
    QTest::addColumn<QByteArrayList>("chunks");
    const QByteArray a = qelChatPiece("a");
    QTest::newRow("malformed UTF-8")
        << QByteArrayList{a, qelChatFrame("b\xff") + qelChatSeparator(), qelChatPiece("c")};
    QTest::newRow("ends inside a character") << QByteArrayList{a, "\xd0"};
}

void TestQelGptApi::unreadableBodyEndsWithAnError() {
    QFETCH(QByteArrayList, chunks);
    std::vector<devserver::ScriptedChunk> pieces;
    for (const QByteArray& chunk : chunks)
        pieces.push_back({chunk.toStdString(), 20});
    const int ended = _server->scriptsEnded();
    _server->script(kPath, script(pieces));
    QelGptApi api("key-1", _base, {});
    const Requested r = request(api, {{"user", "x"}});
    QVERIFY2(r.stream, qPrintable(r.errorText));
    Listener& listener = *r.listener;
    QTRY_VERIFY(r.stream->isDone());
    QVERIFY(qelScriptsEnded(*_server, ended + 1));
    QCOMPARE(listener.events,
             (QStringList{"update:append:a", "error:QelTransportError", "finished"}));
}

void TestQelGptApi::cancelStopsDeliveryAndClosesTheConnection() {
    // A bare server, so the test sees the connection itself close.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QPointer<QTcpSocket> peer;
    bool closed = false;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        peer = server.nextPendingConnection();
        connect(peer, &QTcpSocket::disconnected, this, [&] { closed = true; });
        connect(peer, &QTcpSocket::readyRead, this, [&] {
            if (!peer->readAll().isEmpty() && peer->property("answered").isNull()) {
                peer->setProperty("answered", true);
                const QByteArray body = qelChatPiece("a");
                peer->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n" +
                            QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n");
            }
        });
    });
    QelGptApi api("key-1", QString("http://127.0.0.1:%1").arg(server.serverPort()), {});
    const Requested r = request(api, {{"user", "x"}});
    QVERIFY2(r.stream, qPrintable(r.errorText));
    Listener& listener = *r.listener;
    QTRY_COMPARE(listener.events, QStringList{"update:append:a"});

    r.stream->cancel();
    QTRY_VERIFY(closed);
    QVERIFY(r.stream->isCancelled());
    // Whatever the server still sends is not delivered.
    if (peer && peer->state() == QAbstractSocket::ConnectedState)
        peer->write("10\r\n" + qelChatPiece("b") + "\r\n0\r\n\r\n");
    QCoreApplication::processEvents();
    QCOMPARE(listener.events, (QStringList{"update:append:a", "finished"}));
}

// Stopped at any moment, the request's connection closes, so the backend stops working on an
// answer nobody will read: before its headers (a slow start), and in the middle of the body.
void TestQelGptApi::stoppingClosesTheBackendsConnection_data() {
    QTest::addColumn<bool>("beforeHeaders");
    QTest::newRow("before the answer begins") << true;
    QTest::newRow("while the answer streams") << false;
}

void TestQelGptApi::stoppingClosesTheBackendsConnection() {
    QFETCH(bool, beforeHeaders);
    auto response = script({{piece("a"), 0}, {piece("b"), 20000}});
    response.headerDelayMs = beforeHeaders ? 20000 : 0;
    _server->script(kPath, response);
    const int closedBefore = _server->clientClosedOn(kPath);
    QelGptApi api("key-1", _base, {});
    Requested r;
    bool finished = false;
    requestAndMark(api, {{"user", "x"}}, r, finished);
    QTRY_COMPARE(_server->requestsTo(kPath).size(), size_t(1));
    if (beforeHeaders) {
        QVERIFY(!finished);
        r.handle.cancel();
        QTRY_VERIFY(finished);
        QVERIFY(!r.stream);
        QCOMPARE(r.errorType, QString("QelTransportError"));
        QCOMPARE(r.errorText, QelHttpFailure::text(QelHttpFailure::Kind::abandoned));
    } else {
        QTRY_VERIFY(finished);
        QVERIFY2(r.stream, qPrintable(r.errorText)); // the body is under way, its end 20 s off
        r.handle.cancel();                           // the body is the stream's to stop
        QVERIFY(!r.stream->isFinished());
        r.stream->cancel();
    }
    // The stand-in sees its connection closed long before it would answer.
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientClosedOn(kPath), closedBefore + 1, 5000);
}

// Each request has its own handle: giving up one before its answer begins closes its connection
// alone, and the other request's answer still comes.
void TestQelGptApi::givingUpOneRequestLeavesTheOtherAlone() {
    // Both wait for their headers until released.
    auto response = script({{piece("a"), 0}});
    response.headersHeld = true;
    _server->script(kPath, response);
    _server->script(kPath, response);
    QelGptApi api("key-1", _base, {});
    Requested given, kept;
    bool givenFinished = false, keptFinished = false;
    requestAndMark(api, {{"user", "x"}}, given, givenFinished);
    requestAndMark(api, {{"user", "y"}}, kept, keptFinished);
    QTRY_COMPARE(_server->requestsTo(kPath).size(), size_t(2));
    given.handle.cancel();
    QTRY_VERIFY(givenFinished);
    QCOMPARE(given.errorText, QelHttpFailure::text(QelHttpFailure::Kind::abandoned));
    QVERIFY(!keptFinished);
    _server->release();
    QTRY_VERIFY(keptFinished);
    QVERIFY2(kept.stream, qPrintable(kept.errorText));
    QTRY_VERIFY(kept.listener->events.endsWith(QStringLiteral("finished")));
    const QStringList& events = kept.listener->events;
    QCOMPARE(events.first(), QStringLiteral("update:append:a"));
    QCOMPARE(events.mid(events.size() - 2), (QStringList{"done", "finished"}));
}

void TestQelGptApi::brokenStreamDoesNotSpoilTheNextOne() {
    // The first answer ends inside a frame; the second must arrive whole.
    _server->script(kPath, script({{piece("a") + R"({"message":{"role":"assi)", 0}}));
    _server->script(kPath, script({{piece("b") + piece("c"), 0}}));
    QelGptApi api("key-1", _base, {});

    const Requested first = request(api, {{"user", "x"}});
    QVERIFY2(first.stream, qPrintable(first.errorText));
    Listener& one = *first.listener;
    QTRY_VERIFY(one.done);
    QCOMPARE(one.events, (QStringList{"update:append:a", "done", "finished"}));

    const Requested second = request(api, {{"user", "y"}});
    QVERIFY2(second.stream, qPrintable(second.errorText));
    Listener& two = *second.listener;
    QTRY_VERIFY(two.done);
    QCOMPARE(two.events, (QStringList{"update:append:b", "update:append:c", "done", "finished"}));
}

void TestQelGptApi::optionsTakeEffectWithTheNextRequest() {
    QelGptApi api("key-1", _base, {});
    api.setOptions(QelOpenAiChatOptions(1.0, 1, true, 240, 0.0, 0.0));
    const Requested r = request(api, {{"user", "x"}});
    QVERIFY2(r.stream, qPrintable(r.errorText));
    r.stream->cancel();
    const auto requests = _server->requestsTo(kPath);
    QCOMPARE(requests.size(), size_t(1));
    QVERIFY(requests[0].body.find(R"("n":1,"max_tokens":240})") != std::string::npos);
}

void TestQelGptApi::keyNeverReachesALog() {
    const QString key = "sk-very-secret-4711";
    const QelLogCapture log(""); // every category: none may quote the key
    {
        QelGptApi api(key, _base, {});
        const Requested ok = request(api, kConversation); // the demo answer
        QVERIFY(ok.stream);
        Listener& listener = *ok.listener;
        QTRY_VERIFY(listener.done);

        auto failing = script({});
        failing.status = 500;
        _server->script(kPath, failing);
        QVERIFY(!request(api, {{"user", "x"}}).stream);
    }
    const QString all = log.all();
    QVERIFY2(all.contains("tarvo.http"), "the request log is written");
    QVERIFY2(all.contains("/gpts/qel_gpt_api/chat"), qPrintable(all));
    QVERIFY2(!all.contains(key), qPrintable(all));
    QVERIFY(!all.contains("Как дела?")); // nor the conversation
}

QTEST_GUILESS_MAIN(TestQelGptApi)
#include "tst_qel_gpt_api.moc"
