#include "devserver/dev_server.h"
#include "qel_app_utils/network/qel_http_failure.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_open_ai/client/qel_gpt_http_client.h"
#include "qel_gpt_desktop/api/qel_api.h"
#include "qel_gpt_desktop/api/qel_http_client.h"
#include "qel_gpt_desktop/api/qel_token_provider.h"
#include "qel_open_ai/qel_gpt_api/qel_gpt_api.h"
#include "qel_open_ai/utils/qel_json_fixer.h"
#include "tests/support/qel_log_capture.h"
#include "tests/support/qel_test_wait.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTest>

#include <memory>
#include <type_traits>

using namespace std::chrono_literals;
using devserver::ScriptedResponse;

namespace {

const std::string kChatPath = "/gpts/qel_gpt_api/chat";
const std::string kSubscribePath = "/user/subscribe";
// Routes under this prefix answer with a redirect to the same path without it.
const std::string kMoved = "/moved";

QCoro::Task<std::optional<QString>> tokenTask() {
    co_return std::optional<QString>(QStringLiteral("token-4711"));
}

// Built outside the coroutines: g++ 12 miscompiles braced lists inside one.
QList<QelSdkMessage> greeting() {
    return {{"user", "Привет"}};
}

QString typed(const QelError& e) {
    return QString::fromLatin1(e.typeName()) + QStringLiteral(": ") + e.description();
}

// The chat request read to its end: "" when the answer came whole, else its failure.
QString chatOutcome(const QString& base, QelHttpTimeouts timeouts) {
    QelGptApi api(QStringLiteral("key-1"), base, {}, timeouts);
    QelChatStream* stream = nullptr;
    try {
        stream = qelWait(api.requestStream(greeting()));
    } catch (const QelError& e) {
        return typed(e);
    }
    QString failure;
    QObject::connect(stream, &QelChatStream::error,
                     [&failure](const QelErrorPtr& e) { failure = typed(*e); });
    if (!QTest::qWaitFor([stream] { return stream->isDone(); }, 10000))
        return QStringLiteral("still running");
    return failure;
}

// The billing request read to its end (a subscription: any 2xx body will do).
QString billingOutcome(const QString& base, QelHttpTimeouts timeouts) {
    QelApi api(base, timeouts.connect, timeouts.receive);
    try {
        qelWait(api.subscribe(QStringLiteral("rate_pro")));
        return {};
    } catch (const QelError& e) {
        return typed(e);
    }
}

// An answer of the kind the client reads: the chat's event stream, the backend's JSON.
ScriptedResponse answerFor(bool chat) {
    ScriptedResponse answer;
    answer.contentType = chat ? "text/event-stream" : "application/json";
    return answer;
}

// How a request left to run ended.
struct Ending {
    bool ended = false;
    QString failure;              // "" when it went through
    QPointer<QNetworkReply> body; // the chat's answer, handed over with its headers
};

template <class T> QCoro::Task<> follow(QCoro::Task<T> request, std::shared_ptr<Ending> ending) {
    try {
        if constexpr (std::is_same_v<T, QNetworkReply*>)
            ending->body = co_await std::move(request);
        else
            co_await std::move(request);
    } catch (const QelError& e) {
        ending->failure = e.description();
    }
    ending->ended = true;
}

} // namespace

// The chat and the billing client share one transport: the same answer ends the same way
// for both, and the request log says why.
class TestHttpTransport : public QObject {
    Q_OBJECT

    devserver::DevServer _server;
    std::optional<QelLogCapture> _http;

private slots:
    void initTestCase() {
        QelCatalogue::instance().init(QelPaths::assetRoot()); // failure texts
        _http.emplace("tarvo.http");
        const auto redirect = [this](const httplib::Request& req, httplib::Response& res) {
            res.status = 307; // the body would go along
            res.set_header("Location", _server.baseUrl() + req.path.substr(kMoved.size()));
        };
        _server.post(kMoved + kChatPath, redirect);
        _server.post(kMoved + kSubscribePath, redirect);
        QVERIFY(_server.start() > 0);
        QelTokenProvider::set(tokenTask);
    }
    void cleanupTestCase() {
        QelTokenProvider::reset();
        _http.reset();
    }
    void init() {
        _server.clearRequests();
        _server.clearScripts();
        _http->clear();
    }

    void sameAnswerSameEnd_data() {
        QTest::addColumn<QString>("client");
        QTest::addColumn<int>("headerDelayMs");
        QTest::addColumn<int>("pieceDelayMs");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("detail"); // in the log's failure line
        const QString receive = QStringLiteral("QelTimeoutError: ") +
                                QelHttpFailure::text(QelHttpFailure::Kind::receiveTimeout, 400ms);
        const QString refused =
            QStringLiteral("QelHttpStatusError: ") + QelHttpFailure::statusText(307);
        for (const char* client : {"chat", "billing"}) {
            // Six pieces, together longer than the receive time-out, each within it.
            QTest::addRow("%s, steady pieces", client)
                << client << 0 << 150 << 0 << false << QString() << QString();
            QTest::addRow("%s, stall after the pieces", client)
                << client << 0 << 20 << 2000 << false << receive
                << QStringLiteral("nothing received for 400 ms");
            QTest::addRow("%s, no headers", client)
                << client << 2000 << 0 << 0 << false << receive
                << QStringLiteral("nothing received for 400 ms");
            QTest::addRow("%s, redirect refused", client)
                << client << 0 << 0 << 0 << true << refused << QStringLiteral("HTTP 307");
        }
    }
    void sameAnswerSameEnd() {
        QFETCH(QString, client);
        QFETCH(int, headerDelayMs);
        QFETCH(int, pieceDelayMs);
        QFETCH(int, stallMs);
        QFETCH(bool, moved);
        QFETCH(QString, failure);
        QFETCH(QString, detail);
        const bool chat = client == QStringLiteral("chat");
        const std::string path = chat ? kChatPath : kSubscribePath;
        ScriptedResponse answer = answerFor(chat);
        answer.headerDelayMs = headerDelayMs;
        answer.stallMsAfterChunks = stallMs;
        const std::string frame = R"({"message":{"role":"assistant","content":"a"},)"
                                  R"("mode":"append"})" +
                                  QelJsonFixer::defaultSeparator().toStdString();
        for (int i = 0; i < 6; ++i)
            answer.chunks.push_back({frame, pieceDelayMs});
        _server.script(path, answer);

        const QString base = QString::fromStdString(_server.baseUrl() + (moved ? kMoved : ""));
        const QelHttpTimeouts timeouts{5s, 400ms};
        const QString outcome =
            chat ? chatOutcome(base, timeouts) : billingOutcome(base, timeouts);
        QCOMPARE(outcome, failure);

        // A redirect's target never sees the request (nor its key or token).
        QCOMPARE(_server.requestsTo(path).size(), size_t(moved ? 0 : 1));
        const QString failureLine =
            _http->lines().filter(QStringLiteral(" failure: ")).join(u'\n');
        if (failure.isEmpty()) {
            QVERIFY2(failureLine.isEmpty(), qPrintable(failureLine));
            return;
        }
        QVERIFY2(failureLine.contains(detail), qPrintable(failureLine));
        QVERIFY2(failureLine.contains(QString::fromStdString(path)), qPrintable(failureLine));
    }

    // A client's requests end with it, whether the answer has begun or not: the stand-in sees
    // the connection closed long before it would answer, and a request still waiting fails.
    void destroyedClientEndsItsRequest_data() {
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("beforeHeaders");
        for (const char* client : {"chat", "billing"}) {
            QTest::addRow("%s, before the answer begins", client) << client << true;
            QTest::addRow("%s, while the answer comes", client) << client << false;
        }
    }
    void destroyedClientEndsItsRequest() {
        QFETCH(QString, client);
        QFETCH(bool, beforeHeaders);
        const bool chat = client == QStringLiteral("chat");
        const std::string path = chat ? kChatPath : kSubscribePath;
        ScriptedResponse answer = answerFor(chat);
        answer.headerDelayMs = beforeHeaders ? 20000 : 0;
        answer.chunks = {{"{", 0}, {"}", 20000}};
        _server.script(path, answer);
        const int closedBefore = _server.clientClosedOn(path);
        const QString base = QString::fromStdString(_server.baseUrl());
        const QString route = QString::fromStdString(path);

        auto ending = std::make_shared<Ending>();
        auto chatClient = std::make_unique<QelGptHttpClient>(base);
        auto billingClient = std::make_unique<QelHttpClient>(base);
        if (chat)
            follow(chatClient->postStream(route, "{}", {}), ending);
        else
            follow(billingClient->post(route, "{}", {}), ending);
        QTRY_COMPARE(_server.requestsTo(path).size(), size_t(1));
        if (chat && !beforeHeaders) {
            QTRY_VERIFY(ending->ended);
            QVERIFY2(ending->body, qPrintable(ending->failure));
        } else {
            QVERIFY(!ending->ended);
        }

        chatClient.reset();
        billingClient.reset();
        QTRY_COMPARE_WITH_TIMEOUT(_server.clientClosedOn(path), closedBefore + 1, 5000);
        // The close may reach the stand-in before the failure reaches the waiting caller.
        QTRY_VERIFY(ending->ended);
        if (chat && !beforeHeaders)
            QVERIFY(!ending->body);
        else
            QCOMPARE(ending->failure, QelHttpFailure::text(QelHttpFailure::Kind::abandoned));
    }

    // Only a clear refusal tells that a failed call was not carried out; after anything else
    // (no answer in time, no connection, a server fault) the backend may have done it.
    void whetherAFailedCallMayHaveTakenEffect_data() {
        QTest::addColumn<int>("status"); // 0: no answer within the receive time-out
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<bool>("mayHaveTakenEffect");
        QTest::newRow("400") << 400 << false << false;
        QTest::newRow("402") << 402 << false << false;
        QTest::newRow("404") << 404 << false << false;
        QTest::newRow("500") << 500 << false << true;
        QTest::newRow("502") << 502 << false << true;
        QTest::newRow("307") << 307 << false << true;
        QTest::newRow("no answer in time") << 0 << false << true;
        QTest::newRow("connection refused") << 0 << true << true;
    }
    void whetherAFailedCallMayHaveTakenEffect() {
        QFETCH(int, status);
        QFETCH(bool, unreachable);
        QFETCH(bool, mayHaveTakenEffect);
        ScriptedResponse answer;
        answer.status = status == 0 ? 200 : status;
        answer.headerDelayMs = status == 0 ? 2000 : 0;
        _server.script(kSubscribePath, answer);
        QelApi api(unreachable ? QStringLiteral("http://127.0.0.1:1")
                               : QString::fromStdString(_server.baseUrl()),
                   5s, 400ms);
        try {
            qelWait(api.subscribe(QStringLiteral("rate_pro")));
            QFAIL("the subscription went through");
        } catch (const QelError& e) {
            QCOMPARE(QelHttpFailure::mayHaveTakenEffect(e), mayHaveTakenEffect);
        }
    }
};

QTEST_GUILESS_MAIN(TestHttpTransport)
#include "tst_http_transport.moc"
