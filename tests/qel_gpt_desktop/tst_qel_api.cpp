/*
 * Runs QelApi over real HTTP against a DevServer and checks both ends: what the server recorded
 * and what the caller got back. The server lives for the whole run, while init() restores the
 * token, clears recordings and scripts and builds a new client before each data row. Requests take
 * their token from the process-wide QelTokenProvider, whose callback reads _token when it runs, so
 * a test changes the user by assigning that field. A scripted answer must be queued before the
 * call that consumes it; a path without one is answered by the demo backend. Failures are compared
 * by type name through failureOf or by displayed text through qelFailureText.
 */
#include "devserver/billing_state.h"
#include "devserver/dev_server.h"
#include "qel_app_utils/network/qel_http_failure.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_desktop/api/qel_api.h"
#include "qel_gpt_desktop/api/qel_token_provider.h"
#include "tests/support/qel_full_listener.h"
#include "tests/support/qel_log_capture.h"
#include "tests/support/qel_test_token.h"
#include "tests/support/qel_test_wait.h"

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace std::chrono_literals;
using devserver::DevServer;
using devserver::ScriptedChunk;
using devserver::ScriptedResponse;

namespace {

// "" when the task succeeds, else the type name of its failure.
template <class T>
QString failureOf(QCoro::Task<T> task) {
    // Waits for the task and drops its value, so a test that needs the result calls qelWait
    // itself. Only QelError and its subclasses become a name; another kind of exception leaves
    // this helper.
    try {
        qelWait(std::move(task));
        return {};
    } catch (const QelError& e) {
        return QString::fromLatin1(e.typeName());
    }
}

// Headers the HTTP stack and the server add on their own.
bool isTransportHeader(const std::string& name) {
    // Entries must be in lower case because the name is lowered before the lookup:
    // "Content-Length" matches "content-length". Content-Type and user_token are left out on
    // purpose, so that requests() still sees and compares them.
    static const QStringList names{"host", "content-length", "connection", "accept-encoding",
                                   "accept-language", "user-agent", "remote_addr", "remote_port",
                                   "local_addr", "local_port"};
    return names.contains(QString::fromStdString(name).toLower());
}

// JSON text written with single quotes, for readable tables.
QByteArray q(const char* text) { return QByteArray(text).replace('\'', '"'); }

// An empty body adds no chunk at all, which is how the rows with an empty body get an answer made
// of headers alone. The 0 is the chunk's delay in milliseconds, so the body follows without a
// pause.
ScriptedResponse script(int status, const std::string& contentType, const std::string& body) {
    ScriptedResponse r;
    r.status = status;
    r.contentType = contentType;
    if (!body.empty())
        r.chunks.push_back({body, 0});
    return r;
}

// A complete record that userService() accepts. The fraction in the balance matters: rows replace
// 10.5 with 10 to get valid JSON of the wrong type. The rate's uid is "r", while the demo backend
// gives new users "rate_start", so the uid tells which of the two answered.
const char* kService = R"({"api_key":"k","balance":10.5,"rate":{"uid":"r","name":"Старт",
    "price":290.0,"currency":"руб","duration":30,"models":{}},"created_at":"2024-01-01",
    "expire_at":"2030-01-01T00:00:00Z"})";

} // namespace

class TestQelApi : public QObject {
    Q_OBJECT

    DevServer _server;
    // Empty means signed out, and the request then carries no user_token header. Tests that
    // dereference it rely on init() having filled it.
    std::optional<QString> _token;
    // Declared after _server, so it is destroyed first and no client is left pointing at a server
    // that has gone.
    std::unique_ptr<QelApi> _api;

    std::string lastBody(const std::string& path) const {
        const auto recorded = _server.requestsTo(path);
        return recorded.empty() ? std::string("<none>") : recorded.back().body;
    }

private slots:
    // Runs before the data functions, and this order is needed: errorTexts_data and others already
    // ask for failure texts while they build their rows, so the catalogue has to be loaded by
    // then.
    void initTestCase() {
        QelCatalogue::instance().init(QelPaths::assetRoot()); // failure texts
        QVERIFY(_server.start() > 0);
        // The callback captures this and not the token's value, so a later assignment to _token
        // takes effect on the next request without registering again.
        QelTokenProvider::set([this]() -> QCoro::Task<std::optional<QString>> {
            // A copy: QCoro 0.8 moves from an lvalue named in co_return.
            co_return std::optional<QString>(_token);
        });
    }
    // Qt Test calls this before each data row, not just once per function. Clearing the scripts
    // matters because one may stay unused: when connectTimeout talks to the full listener, the
    // answer queued on _server is not fetched and would otherwise reach the next test that asks
    // for that path.
    void init() {
        _token = qelTestIdToken("user-a");
        _server.clearRequests();
        _server.clearScripts();
        _api = std::make_unique<QelApi>(QString::fromStdString(_server.baseUrl()));
    }
    // The provider outlives this object and its callback holds this, so it has to be dropped
    // before the object goes.
    void cleanupTestCase() { QelTokenProvider::reset(); }

    // Exact request bytes: path, body, and no headers but ours and the transport's.
    void requests_data() {
        // The operation column is a key that requests() matches by hand. A key it does not know
        // falls through to the last branch and sends payOrder(1234.5), so a new row needs a branch
        // of its own.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("userService") << "service" << QByteArray("/user/service")
                                     << q("{'platform':'windows'}");
        QTest::newRow("rates") << "rates" << QByteArray("/user/rates") << QByteArray("{}");
        QTest::newRow("subscribe") << "subscribe" << QByteArray("/user/subscribe")
                                   << QByteArray("{\"rate_id\":\"rate_\\\"про\\\"\"}");
        // The fraction has three digits when the microseconds are whole milliseconds and six
        // otherwise: 123000 gives ".123" and 123456 gives ".123456". Midnight still gets ".000".
        QTest::newRow("transactions, milliseconds")
            << "transactions ms" << QByteArray("/user/transactions")
            << q("{'since':'2025-01-31T14:05:09.123','till':'2025-03-01T00:00:00.000'}");
        QTest::newRow("transactions, microseconds")
            << "transactions us" << QByteArray("/user/transactions")
            << q("{'since':'2025-01-31T14:05:09.123456','till':'2025-03-01T00:00:00.000'}");
        // The expected text is computed, not written out, because it depends on the machine's time
        // zone. At UTC+3, for instance, 12:00 UTC must appear as 15:00:00.000, and no offset is
        // added to the text.
        QTest::newRow("transactions, a UTC moment goes out as local text")
            << "transactions utc" << QByteArray("/user/transactions")
            << q("{'since':'")
                   + QDateTime(QDate(2025, 1, 31), QTime(12, 0), Qt::UTC)
                         .toLocalTime()
                         .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
                         .toLatin1()
                   + q("','till':'2025-03-01T00:00:00.000'}");
        // The amount is a double on the wire even when it is whole, so 200 must be written as
        // 200.0. The next rows fix the exponent form, 1e-7 and not 1e-07, and a plain fraction.
        QTest::newRow("payOrder 200")
            << "pay 200" << QByteArray("/user/create_pay_order")
            << q("{'amount':200.0,'gateway':'onpay','platform':'windows'}");
        QTest::newRow("payOrder 1e-7")
            << "pay tiny" << QByteArray("/user/create_pay_order")
            << q("{'amount':1e-7,'gateway':'onpay','platform':'windows'}");
        QTest::newRow("payOrder 1234.5")
            << "pay 1234.5" << QByteArray("/user/create_pay_order")
            << q("{'amount':1234.5,'gateway':'onpay','platform':'windows'}");
    }
    void requests() {
        QFETCH(QString, operation);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        const QelDateTime till = QelDateTime::fromLocalFields(QDate(2025, 3, 1), 0, 0, 0, 0);
        // The answers do not matter here (some are refusals of the demo backend).
        if (operation == "service")
            failureOf(_api->userService());
        else if (operation == "rates")
            failureOf(_api->rates());
        else if (operation == "subscribe")
            failureOf(_api->subscribe(QStringLiteral("rate_\"про\"")));
        else if (operation.startsWith("transactions")) {
            // The fraction is picked by the key's ending: "us" gives 123456 microseconds, anything
            // else 123000. The "utc" key passes through here too and has its value replaced just
            // below.
            QelDateTime since = QelDateTime::fromLocalFields(QDate(2025, 1, 31), 14, 5, 9,
                                                             operation.endsWith("us") ? 123456
                                                                                      : 123000);
            if (operation.endsWith("utc"))
                since = QelDateTime::fromUtcFields(QDate(2025, 1, 31), 12, 0, 0, 0);
            failureOf(_api->transactions(since, till));
        } else if (operation == "pay 200")
            failureOf(_api->payOrder(200));
        else if (operation == "pay tiny")
            failureOf(_api->payOrder(1e-7));
        else
            failureOf(_api->payOrder(1234.5));

        // Exactly one recorded request also shows that the client neither repeats a call nor sends
        // a preliminary one.
        const auto recorded = _server.requests();
        QCOMPARE(recorded.size(), size_t(1));
        const auto& request = recorded.front();
        QCOMPARE(request.method, std::string("POST"));
        QCOMPARE(QByteArray::fromStdString(request.path), path);
        QCOMPARE(QByteArray::fromStdString(request.body), body);
        // Names and values are compared as one sorted list, because the order of headers on the
        // wire is of no interest. A header that is missing, changed or added by the client makes
        // the lists differ.
        QStringList ours;
        for (const auto& [name, value] : request.headers)
            if (!isTransportHeader(name))
                ours.append(QString::fromStdString(name + ": " + value));
        ours.sort(Qt::CaseInsensitive);
        QCOMPARE(ours, QStringList({"Content-Type: application/json",
                                    "user_token: " + *_token}));
    }

    // A missing token does not stop the request: it goes out without user_token and the backend's
    // refusal becomes the failure. The provider is registered without a renewal callback here, so
    // there is no second attempt.
    void noTokenNoHeader() {
        _token.reset();
        QCOMPARE(failureOf(_api->userService()), QStringLiteral("QelHttpStatusError"));
        const auto recorded = _server.requestsTo("/user/service");
        QCOMPARE(recorded.size(), size_t(1));
        QVERIFY(!recorded[0].hasHeader("user_token"));
        QCOMPARE(recorded[0].header("Content-Type"), std::string("application/json"));
    }

    void tokenFailureSendsNothing() {
        QelTokenProvider::set([]() -> QCoro::Task<std::optional<QString>> {
            throw QelTransportError(QStringLiteral("identity service unreachable"));
            // Not reached, but the keyword turns the lambda into a coroutine. The exception is
            // therefore stored in the task and rethrown where it is awaited, and does not escape
            // while the provider is being called.
            co_return std::nullopt;
        });
        // The outcome is kept and checked only after the provider has been put back. QCOMPARE
        // returns from the function when it fails, and the throwing provider would then stay
        // registered for the tests that follow.
        const QString outcome = failureOf(_api->rates());
        QelTokenProvider::set([this]() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(_token);
        });
        QCOMPARE(outcome, QStringLiteral("QelTransportError"));
        QVERIFY(_server.requests().empty());
    }

    // A token the backend refuses (expired by its clock) is renewed once and the request
    // repeated; a second refusal is the answer.
    void refusedTokenIsRenewedOnce_data() {
        // The number of 401 answers queued. With 1, the first request is refused and the repeated
        // one reaches the demo backend, so the failure text is empty. With 2, the repeated request
        // is refused as well and the text is that of sessionRefused().
        QTest::addColumn<int>("refusals");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("refused once") << 1 << QString();
        // Not the backend's own reason: people read why and what to do.
        QTest::newRow("refused twice") << 2 << QelApi::sessionRefused().description();
    }
    void refusedTokenIsRenewedOnce() {
        QFETCH(int, refusals);
        QFETCH(QString, outcome);
        int renewals = 0;
        // The second callback is the renewal. It changes _token, and the repeated request picks up
        // the new value because the first callback is asked again.
        QelTokenProvider::set(
            [this]() -> QCoro::Task<std::optional<QString>> {
                co_return std::optional<QString>(_token);
            },
            [this, &renewals] {
                ++renewals;
                _token = qelTestIdToken("user-a-renewed");
            });
        // Scripts for one path queue up and each answers one request, so two calls refuse two
        // requests in a row.
        for (int i = 0; i < refusals; ++i)
            _server.script("/user/service",
                           script(401, "application/json", R"({"detail":"Token expired"})"));
        const QString result = qelFailureText(_api->userService());
        // Must come before the checks and before the function ends: the renewal callback refers to
        // the local counter, and a failing QCOMPARE leaves the function early.
        QelTokenProvider::set([this]() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(_token);
        });
        QCOMPARE(result, outcome);
        // One renewal and two requests hold for both rows, so a second refusal neither renews
        // again nor causes a third request.
        QCOMPARE(renewals, 1);
        const auto recorded = _server.requestsTo("/user/service");
        QCOMPARE(recorded.size(), size_t(2));
        QCOMPARE(recorded[0].header("user_token"), qelTestIdToken("user-a").toStdString());
        QCOMPARE(recorded[1].header("user_token"), qelTestIdToken("user-a-renewed").toStdString());
    }

    void nonFiniteAmountFailsBeforeSending_data() {
        QTest::addColumn<double>("amount");
        QTest::newRow("NaN") << std::nan("");
        QTest::newRow("Infinity") << std::numeric_limits<double>::infinity();
        QTest::newRow("-Infinity") << -std::numeric_limits<double>::infinity();
    }
    // JSON has no number for NaN or the infinities, so the amount has to be refused while the body
    // is being built. The empty recording shows that the failure came before anything was sent.
    void nonFiniteAmountFailsBeforeSending() {
        QFETCH(double, amount);
        QCOMPARE(failureOf(_api->payOrder(amount)), QStringLiteral("QelFormatError"));
        QVERIFY(_server.requests().empty());
    }

    // Failures of the answer; after each, the same client serves the next call.
    void failures_data() {
        // An empty error means the call must succeed. The rows follow the order of the checks: a
        // status outside 2xx gives QelHttpStatusError, a body that is not JSON by its type or its
        // text gives QelFormatError, and JSON of the wrong shape gives QelJsonTypeError.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("401") << 401 << QByteArray("application/json")
                             << QByteArray(R"({"detail":"Not authenticated"})")
                             << "QelHttpStatusError";
        QTest::newRow("500") << 500 << QByteArray("text/plain") << QByteArray("boom")
                             << "QelHttpStatusError";
        // The body is a valid record, so the status alone causes the failure. The text/plain row
        // below does the same for the content type.
        QTest::newRow("302 is not followed") << 302 << QByteArray("application/json")
                                             << QByteArray(kService) << "QelHttpStatusError";
        QTest::newRow("JSON as text/plain") << 200 << QByteArray("text/plain")
                                            << QByteArray(kService) << "QelFormatError";
        QTest::newRow("empty JSON body") << 200 << QByteArray("application/json") << QByteArray()
                                         << "QelFormatError";
        QTest::newRow("malformed JSON") << 200 << QByteArray("application/json")
                                        << QByteArray("{\"api_key\":") << "QelFormatError";
        QTest::newRow("array") << 200 << QByteArray("application/json") << QByteArray("[]")
                               << "QelJsonTypeError";
        // Turns "balance":10.5 into "balance":10. That still parses, but as an integer, and the
        // record insists on a floating-point number.
        QTest::newRow("malformed record")
            << 200 << QByteArray("application/json")
            << QByteArray(kService).replace("10.5", "10") << "QelJsonTypeError";
        QTest::newRow("text/json") << 200 << QByteArray("text/json") << QByteArray(kService)
                                   << "";
        QTest::newRow("+json with charset")
            << 200 << QByteArray("application/vnd.api+json; charset=utf-8")
            << QByteArray(kService) << "";
    }
    void failures() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        _server.script("/user/service",
                       script(status, contentType.toStdString(), body.toStdString()));
        QCOMPARE(failureOf(_api->userService()), error);
        // The script was used up by the first call, so this one is answered by the demo backend.
        // It goes through the same client and shows that the failure left nothing broken in it.
        const UserApiService next = qelWait(_api->userService());
        QCOMPARE(next.rate().name(), QStringLiteral("Старт"));
    }

    // Qt takes a connection closed inside a chunked body for its end, so the cut shows as
    // malformed JSON; either way the operation fails and the client carries on.
    void droppedConnectionFails() {
        ScriptedResponse r = script(200, "application/json", "{\"api_key\":");
        r.dropAfterChunks = true;
        _server.script("/user/service", r);
        QVERIFY(!failureOf(_api->userService()).isEmpty());
        // The uid "rate_start" comes from the demo backend and not from a script, so this is a
        // new, complete answer.
        QCOMPARE(qelWait(_api->userService()).rate().uid(), QStringLiteral("rate_start"));
    }

    // The status alone decides. These bodies include ones that would make userService() fail, such
    // as a lone brace or an array, yet subscribe() must return true without interpreting them.
    void subscribeIsTrueOnAny2xx_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no body") << 200 << QByteArray("application/json") << QByteArray();
        QTest::newRow("text") << 200 << QByteArray("text/plain") << QByteArray("ok");
        QTest::newRow("malformed JSON") << 200 << QByteArray("application/json")
                                        << QByteArray("{");
        QTest::newRow("array") << 201 << QByteArray("application/json") << QByteArray("[1]");
        QTest::newRow("204") << 204 << QByteArray("text/plain") << QByteArray();
    }
    void subscribeIsTrueOnAny2xx() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        _server.script("/user/subscribe",
                       script(status, contentType.toStdString(), body.toStdString()));
        QVERIFY(qelWait(_api->subscribe(QStringLiteral("rate_pro"))));
    }

    // The receive time-out covers the wait for headers and every silence inside the body, and
    // restarts with each piece.
    void receiveTimeout_data() {
        // The three delays sit at different points: before the headers, before each piece of the
        // body, and after the last piece while the body is still open. Zero leaves that delay out.
        QTest::addColumn<int>("headerDelayMs");
        QTest::addColumn<int>("chunkDelayMs");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<QString>("error");
        QTest::newRow("no headers") << 5000 << 0 << 0 << "QelTimeoutError";
        QTest::newRow("stalled body") << 0 << 0 << 5000 << "QelTimeoutError";
        // Six pieces of 150 ms each take about 900 ms, more than twice the 400 ms limit, while no
        // single silence exceeds 150 ms. A limit on the whole answer would fail this row.
        QTest::newRow("slow but steady body") << 0 << 150 << 0 << "";
    }
    void receiveTimeout() {
        QFETCH(int, headerDelayMs);
        QFETCH(int, chunkDelayMs);
        QFETCH(int, stallMs);
        QFETCH(QString, error);
        // The arguments after the address are the connect and the receive time-out. With 30 s for
        // connecting, only the 400 ms limit can end these calls.
        QelApi api(QString::fromStdString(_server.baseUrl()), 30s, 400ms);
        ScriptedResponse r;
        r.headerDelayMs = headerDelayMs;
        // The stall comes after the entire record has been sent, so a complete JSON text is not
        // enough: the client waits for the end of the body and times out there.
        r.stallMsAfterChunks = stallMs;
        // Six pieces: together longer than the time-out, each within it.
        const std::string text = kService;
        // Adding 1 rounds the size up, so no short seventh piece is left over. A text of 200 bytes
        // gives pieces of 34: five full ones and a last one of 30.
        const size_t piece = text.size() / 6 + 1;
        for (size_t i = 0; i < text.size(); i += piece)
            r.chunks.push_back({text.substr(i, piece), chunkDelayMs});
        _server.script("/user/service", r);
        QCOMPARE(failureOf(api.userService()), error);
    }

    // The connect time-out covers opening the connection only: a listener that takes no
    // connection runs into it, a server that answers late but within the receive time-out
    // does not.
    void connectTimeout_data() {
        QTest::addColumn<bool>("listenerTakesNothing");
        QTest::addColumn<QString>("error");
        // The text is built with 300 ms and must agree with the connect time-out passed to the
        // client in connectTimeout().
        QTest::newRow("listener takes no connection")
            << true << QelHttpFailure::text(QelHttpFailure::Kind::connectTimeout, 300ms);
        QTest::newRow("late answer within the receive time-out") << false << "";
    }
    void connectTimeout() {
        QFETCH(bool, listenerTakesNothing);
        QFETCH(QString, error);
        QelFullListener full;
        QVERIFY(full.isReady());
        const QString base = listenerTakesNothing
                                 ? QStringLiteral("http://127.0.0.1:%1").arg(full.port())
                                 : QString::fromStdString(_server.baseUrl());
        ScriptedResponse late = script(200, "application/json", kService);
        late.headerDelayMs = 900; // three connect time-outs
        _server.script("/user/service", late);
        // The late answer comes after 900 ms, well past the 300 ms for connecting but within the 5
        // s for receiving. It would fail if the connect time-out kept running once the connection
        // was open.
        QelApi api(base, 300ms, 5s);
        QCOMPARE(qelFailureText(api.userService()), error);
    }

    // What people read: the backend's reason when it gave one, else a sentence by kind; never
    // an address, a token or a piece of the body.
    void errorTexts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        const QByteArray json("application/json");
        QTest::newRow("detail") << 402 << json
                                << QByteArray(R"({"detail":"Недостаточно средств на балансе"})")
                                << "Недостаточно средств на балансе";
        // The reason is trimmed and inner runs of spaces shrink to one. The content type also
        // shows that a +json suffix with a charset counts as JSON for refusals.
        QTest::newRow("error") << 400 << QByteArray("application/problem+json; charset=utf-8")
                               << QByteArray(R"({"error":"  Тариф   не найден "})")
                               << "Тариф не найден";
        // "detail" wins by name and not by position: the body lists "error" first.
        QTest::newRow("detail before error")
            << 409 << json << QByteArray(R"({"error":"второе","detail":"первое"})") << "первое";
        QTest::newRow("validation list, no text")
            << 422 << json << QByteArray(R"({"detail":[{"msg":"field required"}]})")
            << QelHttpFailure::statusText(422);
        QTest::newRow("empty reason")
            << 403 << json << QByteArray(R"({"detail":""})") << QelHttpFailure::statusText(403);
        // No way to renew the token here: the refusal is final at once.
        QTest::newRow("refused token")
            << 401 << json << QByteArray(R"({"detail":"Not authenticated"})")
            << QelApi::sessionRefused().description();
        QTest::newRow("reason in text/plain")
            << 400 << QByteArray("text/plain") << QByteArray(R"({"detail":"x"})")
            << QelHttpFailure::statusText(400);
        QTest::newRow("server fault")
            << 500 << QByteArray("text/html") << QByteArray("<h1>Internal Server Error</h1>")
            << QelHttpFailure::statusText(500);
        // For a failed status, a body that cannot be parsed is no failure of its own; the sentence
        // for the status is shown. The rows below, with status 200, all end in the one text for an
        // unexpected answer.
        QTest::newRow("bad gateway, malformed JSON")
            << 502 << json << QByteArray("{\"detail\":") << QelHttpFailure::statusText(502);
        QTest::newRow("not JSON") << 200 << QByteArray("text/plain") << QByteArray(kService)
                                  << QelHttpFailure::text(QelHttpFailure::Kind::unexpectedAnswer);
        QTest::newRow("malformed JSON")
            << 200 << json << QByteArray("{\"api_key\":\"secret")
            << QelHttpFailure::text(QelHttpFailure::Kind::unexpectedAnswer);
        QTest::newRow("not an object")
            << 200 << json << QByteArray("[1]")
            << QelHttpFailure::text(QelHttpFailure::Kind::unexpectedAnswer);
        QTest::newRow("malformed record")
            << 200 << json << QByteArray(kService).replace("10.5", "10")
            << QelHttpFailure::text(QelHttpFailure::Kind::unexpectedAnswer);
        // The result is kMaxReason characters long with the ellipsis included. The letter takes
        // two bytes in UTF-8, so a limit counted in bytes would cut at a different place.
        const QString longReason = QString(400, QChar(u'я'));
        QTest::newRow("long reason is cut")
            << 400 << json << QByteArray("{\"detail\":\"") + longReason.toUtf8() + "\"}"
            << longReason.left(QelHttpFailure::kMaxReason - 1) + QChar(0x2026);
    }
    void errorTexts() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        _server.script("/user/service",
                       script(status, contentType.toStdString(), body.toStdString()));
        const QString shown = qelFailureText(_api->userService());
        QCOMPARE(shown, text);
        QVERIFY(!shown.contains(QStringLiteral("127.0.0.1")));
        QVERIFY(!shown.contains(*_token));
    }

    void transportErrorTexts() {
        // Listening on a port picked by the system and closing it again yields a number where
        // nothing should be listening, so the connection is refused and does not run into a
        // time-out.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QelApi refused(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QCOMPARE(qelFailureText(refused.rates()),
                 QelHttpFailure::text(QelHttpFailure::Kind::noConnection));
        // No connection is involved here: the amount is refused before sending, and the text names
        // the value in question.
        QCOMPARE(qelFailureText(_api->payOrder(std::nan(""))),
                 QStringLiteral("Сумма NaN не является конечным числом: отправить её нельзя."));
    }

    void requestLogHidesSecrets() {
        // Filter rules apply to the whole process and stay set for the tests that follow. Without
        // this rule the debug lines may be off and the capture would be empty.
        QLoggingCategory::setFilterRules(QStringLiteral("tarvo.http.debug=true"));
        const QelLogCapture log("tarvo.http");
        qelWait(_api->userService());
        const QStringList logLines = log.lines();
        const QString all = logLines.join(u'\n');
        QVERIFY2(!logLines.isEmpty(), "the request log wrote nothing");
        QVERIFY(all.contains(QStringLiteral("/user/service")));
        QVERIFY(all.contains(QStringLiteral("user_token: <redacted>")));
        QVERIFY(!all.contains(*_token));
        // The middle part of the token, "b" in "a.b.c", holds the claims. It is searched for
        // separately because a shortened or split token could still show it.
        QVERIFY(!all.contains(_token->section(u'.', 1, 1)));
        // The service record's key is a secret too.
        const auto key = _server.requestsTo("/user/service").size();
        QVERIFY(key == 1);
        QVERIFY(!all.contains(QStringLiteral("demo_")));
        // The redacted field has to be present: this proves that the body was logged with its key
        // masked, and that the checks above did not pass merely because the body was left out.
        QVERIFY(all.contains(QStringLiteral("\"api_key\":\"<redacted>\"")));

        // A body that cannot be parsed is not quoted by the failure: neither in the log nor in
        // the error text that the billing views show.
        const ScriptedResponse cut =
            script(200, "application/json", "{\"api_key\":\"sk-cut-4711");
        // Two ways to break the parse: the first body ends inside a string, the second holds \q,
        // which is not a JSON escape. Both have 4711 ahead of the break, so a message quoting the
        // text read so far would reveal it.
        const ScriptedResponse malformed =
            script(200, "application/json", "{\"api_key\":\"sk-bad-4711\\q\",\"balance\":1}");
        for (const ScriptedResponse& body : {cut, malformed}) {
            _server.script("/user/service", body);
            // A capture for each body, so that lines logged for an earlier request cannot satisfy
            // the check that something was written.
            const QelLogCapture bodyLog("tarvo.http");
            const QString shown = qelFailureText(_api->userService());
            const QString lines = bodyLog.lines().join(u'\n');
            QVERIFY2(!shown.isEmpty(), "the malformed body was accepted");
            QVERIFY2(!lines.isEmpty(), "the request log wrote nothing");
            QVERIFY2(!shown.contains(QStringLiteral("4711")), qPrintable(shown));
            QVERIFY2(!lines.contains(QStringLiteral("4711")), qPrintable(lines));
        }
    }

    // A request outlives the client that started it (a sign-out discards the shell).
    void clientDestroyedWhileWaiting() {
        auto api = std::make_unique<QelApi>(QString::fromStdString(_server.baseUrl()));
        ScriptedResponse r = script(200, "application/json", kService);
        // Keeps the answer back long enough for the client to be destroyed while the request is
        // still pending.
        r.headerDelayMs = 200;
        _server.script("/user/service", r);
        // The call starts the request before anything waits for it. Once the client is reset, the
        // coroutine must get by on what it holds itself; the balance of 10.5 shows that it
        // finished with the scripted record.
        QCoro::Task<UserApiService> task = api->userService();
        api.reset();
        QCOMPARE(qelWait(std::move(task)).balance(), 10.5);
    }

    // The demo backend end to end: account, plans, history, top-up and subscription.
    void demoAccount() {
        // A user that no other test touches, so the balance and plan start fresh. The steps below
        // build on one another: too little money, a top-up, then the purchase.
        _token = qelTestIdToken("user-demo");
        const UserApiService before = qelWait(_api->userService());
        QCOMPARE(before.rate().name(), QStringLiteral("Старт"));
        QVERIFY(!before.isExpired());

        const ApiBillingRates rates = qelWait(_api->rates());
        QCOMPARE(rates.data().size(), 3);
        QCOMPARE(rates.data()[1].priceLine(), QStringLiteral("990.0 руб за 30 дней"));
        QCOMPARE(rates.data()[1].models()[0].gptUid(), QStringLiteral("gpt-4o"));

        const QelDateTime now = QelDateTime::nowLocal();
        // 2592000 seconds are 30 days of 86400 seconds.
        const ApiBillingTransactions history =
            qelWait(_api->transactions(now.addSeconds(-2592000), now));
        QVERIFY(history.data().size() >= 3);
        for (const QelJson& entry : history.data()) {
            QVERIFY(entry["amount"].is_number_float());
            QVERIFY(QString::fromStdString(entry["type"].get<std::string>())
                        .startsWith(QStringLiteral("transaction.")));
        }

        // Not enough money for "Про" yet.
        QCOMPARE(failureOf(_api->subscribe(QStringLiteral("rate_pro"))),
                 QStringLiteral("QelHttpStatusError"));
        const ApiPayOrder order = qelWait(_api->payOrder(1000));
        QCOMPARE(order.amount(), 1000.0);
        QCOMPARE(order.userEmail(), QStringLiteral("user-demo@example.ru"));
        // Completes the order directly in the server's billing state, in place of a real payment.
        // The balance is read again afterwards and must have grown by the full 1000.
        QVERIFY(devserver::billingState(_server).completePayOrder(order.uid().toStdString()));
        QCOMPARE(qelWait(_api->userService()).balance(), before.balance() + 1000.0);

        QVERIFY(qelWait(_api->subscribe(QStringLiteral("rate_pro"))));
        const UserApiService after = qelWait(_api->userService());
        QCOMPARE(after.rate().uid(), QStringLiteral("rate_pro"));
        // The top-up of 1000 less the price of 990 leaves 10 more than at the start.
        QCOMPARE(after.balance(), before.balance() + 1000.0 - 990.0);
        // The plan runs for 30 days and now was taken before the purchase, so a bound of 29 days
        // leaves a day of slack and avoids comparing exact moments.
        QVERIFY(after.expireAt() > now.addSeconds(29 * 86400));

        // Another user has an account of their own.
        _token = qelTestIdToken("user-other");
        QCOMPARE(qelWait(_api->userService()).rate().uid(), QStringLiteral("rate_start"));
    }
};

// Network calls need an event loop but no windows, so the test runs on a QCoreApplication.
QTEST_GUILESS_MAIN(TestQelApi)
#include "tst_qel_api.moc"
