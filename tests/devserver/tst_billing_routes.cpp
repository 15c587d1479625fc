/*
 * Checks the billing routes of a development server over real HTTP: who is let in, the JSON types
 * of the records, the period filter of transactions, and the path from an order through payment to
 * a subscription. One server is started before the first case and shared by all of them. Cases
 * that send a valid token use user ids of their own, so the balance changed for one does not
 * disturb another. Requests go through post(), or through postJson() when only the parsed answer
 * is needed.
 */
#include "devserver/billing_state.h"
#include "devserver/dev_server.h"
#include "tests/support/qel_test_token.h"

#include <QTest>

#include <nlohmann/json.hpp>

using devserver::BillingState;
using devserver::DevServer;
using Json = nlohmann::ordered_json;

namespace {

// No case registers a user first: the id inside the token is what names the account in a request.
std::string userToken(const std::string& userId) {
    return qelTestIdToken(QByteArray::fromStdString(userId)).toStdString();
}

} // namespace

class TestBillingRoutes : public QObject {
    Q_OBJECT

    DevServer _server;
    // Created only after the server has started, because the client needs its base URL. Declared
    // after the server, so it is destroyed before it.
    std::unique_ptr<httplib::Client> _http;

    // An empty token text leaves the header out altogether, which is how the "no token" rows are
    // made. The result is empty when no answer came, so callers test it before reading the status.
    httplib::Result post(const std::string& path, const std::string& body,
                         const std::string& tokenText) {
        httplib::Headers headers;
        if (!tokenText.empty())
            headers.emplace("user_token", tokenText);
        return _http->Post(path, headers, body, "application/json");
    }
    // On no answer or another status it logs the status, or -1 when there is none, and returns a
    // null JSON value. Pass the expected status to get the parsed body of a refusal, as the 402
    // check does.
    Json postJson(const std::string& path, const std::string& body, const std::string& user,
                  int expectedStatus = 200) {
        auto res = post(path, body, userToken(user));
        if (!res || res->status != expectedStatus) {
            qWarning() << "unexpected answer" << (res ? res->status : -1);
            return Json();
        }
        return Json::parse(res->body);
    }

private slots:
    // When a check fails here, Qt Test runs none of the cases, so they can rely on the client
    // being set.
    void initTestCase() {
        QVERIFY(_server.start() > 0);
        _http = std::make_unique<httplib::Client>(_server.baseUrl());
    }

    void withoutUserIs401_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("tokenText");
        const QStringList paths{"/user/service", "/user/rates", "/user/subscribe",
                                "/user/transactions", "/user/create_pay_order"};
        // An empty text in the second column means that no token is sent.
        for (const QString& path : paths)
            QTest::addRow("%s no token", qPrintable(path)) << path << QString();
        // From here each row gets one step further before it fails: a text without dots, a payload
        // that is not base64, one that decodes to a bare x, and a JSON object lacking the user id.
        QTest::newRow("not a JWT") << "/user/service" << "abc";
        QTest::newRow("payload not base64") << "/user/service" << "a.!!!.b";
        QTest::newRow("payload not JSON")
            << "/user/service" << QString::fromLatin1("a." + qelBase64Url("x") + ".");
        QTest::newRow("no user id")
            << "/user/rates" << QString::fromLatin1(qelUnsignedToken(R"({"email":"a@b.ru"})"));
    }
    void withoutUserIs401() {
        QFETCH(QString, path);
        QFETCH(QString, tokenText);
        auto res = post(path.toStdString(), "{}", tokenText.toStdString());
        QVERIFY(res);
        QCOMPARE(res->status, 401);
    }

    // Floats always carry a fraction in the text: the program's reader is strict about it.
    void recordsHaveStrictTypes() {
        auto res = post("/user/service", R"({"platform":"windows"})", userToken("types"));
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QCOMPARE(res->get_header_value("Content-Type"), std::string("application/json"));
        const Json service = Json::parse(res->body);
        QVERIFY(service["api_key"].is_string());
        // The parser keeps 290.0 as a float but 290 as an integer, so this check fails when the
        // fraction is missing from the text.
        QVERIFY(service["balance"].is_number_float());
        QVERIFY(service["created_at"].is_string());
        QVERIFY(QByteArray::fromStdString(service["expire_at"].get<std::string>()).endsWith('Z'));
        QVERIFY(service["rate"]["duration"].is_number_integer());
        // Searched in the raw text, since after parsing 290.0 can no longer be told from 2.9e2.
        QVERIFY(res->body.find(R"("price":290.0)") != std::string::npos);

        const Json rates = postJson("/user/rates", "{}", "types");
        QCOMPARE(rates["data"].size(), size_t(3));
        // The order of the plans matters here: this one must come first.
        QCOMPARE(rates["data"][0]["name"].get<std::string>(), std::string("Старт"));
        for (const Json& plan : rates["data"]) {
            QVERIFY(plan["price"].is_number_float());
            QCOMPARE(plan["currency"].get<std::string>(), std::string("руб"));
            for (const auto& [key, model] : plan["models"].items()) {
                QVERIFY(model["in_price"].is_number_float());
                QVERIFY(model["out_price"].is_number_float());
                QVERIFY(model["max_tokens"].is_number_integer());
            }
        }
    }

    void transactionsPeriod_data() {
        QTest::addColumn<QString>("since");
        QTest::addColumn<QString>("till");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("count");
        // The times are local and written without a zone. The upper bound lies a minute ahead, so
        // that an entry stamped at about this moment still falls inside the period.
        const QDateTime now = QDateTime::currentDateTime();
        const auto text = [](const QDateTime& t, const char* format) {
            return t.toString(QString::fromLatin1(format));
        };
        const char* ms = "yyyy-MM-ddTHH:mm:ss.zzz";
        // The counts expect the user to have five entries within 30 days, two of them within the
        // last 7, without any step here that creates them.
        QTest::newRow("30 days, milliseconds")
            << text(now.addDays(-30), ms) << text(now.addSecs(60), ms) << 200 << 5;
        // The digits after zzz are not format letters and are copied as they are: 250 milliseconds
        // become .250123, a fraction of six digits.
        QTest::newRow("30 days, microseconds")
            << text(now.addDays(-30), "yyyy-MM-ddTHH:mm:ss.zzz123")
            << text(now.addSecs(60), "yyyy-MM-ddTHH:mm:ss.zzz456") << 200 << 5;
        QTest::newRow("last week") << text(now.addDays(-7), ms) << text(now.addSecs(60), ms)
                                   << 200 << 2;
        // A period without entries is a valid request: the answer is 200 with an empty list.
        QTest::newRow("long ago") << "2001-01-01T00:00:00.000" << "2001-02-01T00:00:00.000" << 200
                                  << 0;
        // Only the first bound carries a zone, which is enough for the request to be refused.
        QTest::newRow("zone not accepted") << "2025-01-01T00:00:00.000Z"
                                           << "2025-02-01T00:00:00.000" << 400 << 0;
        QTest::newRow("date only") << "2025-01-01" << "2025-02-01" << 400 << 0;
    }
    void transactionsPeriod() {
        QFETCH(QString, since);
        QFETCH(QString, till);
        QFETCH(int, status);
        QFETCH(int, count);
        Json body = Json::object();
        body["since"] = since.toStdString();
        body["till"] = till.toStdString();
        const Json answer = postJson("/user/transactions", body.dump(), "history", status);
        // Rows expecting a refusal stop here; their count of 0 is not read.
        if (status != 200)
            return;
        QCOMPARE(int(answer["data"].size()), count);
        for (const Json& entry : answer["data"]) {
            QVERIFY(entry["amount"].is_number_float());
            QVERIFY(entry["created_at"].is_string());
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            QVERIFY(entry["type"].get<std::string>().rfind("transaction.", 0) == 0);
        }
    }

    // The order of the steps matters: the plan is refused with 402 before the payment and accepted
    // after it, which needs a starting balance below the price of 990. Later balances are compared
    // relative to the start.
    void payOrderAndSubscription() {
        const std::string user = "buyer";
        const double start = postJson("/user/service", "{}", user)["balance"].get<double>();
        QVERIFY(postJson("/user/subscribe", R"({"rate_id":"rate_pro"})", user, 402)["detail"]
                    .is_string());
        postJson("/user/subscribe", R"({"rate_id":"no_such"})", user, 404);
        postJson("/user/subscribe", R"({"rate_id":5})", user, 400);
        postJson("/user/create_pay_order", R"({"amount":"200"})", user, 400);
        postJson("/user/create_pay_order", R"({"amount":-5.0})", user, 400);

        // Sent with post() and not postJson(), because the amount is checked in the raw text,
        // where its fraction is visible.
        auto res = post("/user/create_pay_order",
                        R"({"amount":1000.0,"gateway":"onpay","platform":"windows"})",
                        userToken(user));
        QVERIFY(res && res->status == 200);
        QVERIFY(res->body.find(R"("amount":1000.0)") != std::string::npos);
        const Json order = Json::parse(res->body);
        QCOMPARE(order["user_email"].get<std::string>(), std::string("buyer@example.ru"));
        // Unpaid orders change nothing; paying one credits it once.
        QCOMPARE(postJson("/user/service", "{}", user)["balance"].get<double>(), start);
        // The payment is confirmed directly on the server's state in this process, not through a
        // route.
        BillingState& state = devserver::billingState(_server);
        QVERIFY(state.completePayOrder(order["uid"].get<std::string>()));
        // The second call for the same order must return false; if it credited again, the balance
        // below would be start + 2000.
        QVERIFY(!state.completePayOrder(order["uid"].get<std::string>()));
        QVERIFY(!state.completePayOrder("ord_unknown"));
        QCOMPARE(postJson("/user/service", "{}", user)["balance"].get<double>(), start + 1000.0);

        // Read before subscribing, as the subscription is expected to move this date.
        const std::string expireBefore =
            postJson("/user/service", "{}", user)["expire_at"].get<std::string>();
        QVERIFY(postJson("/user/subscribe", R"({"rate_id":"rate_pro"})", user)["status"] == "ok");
        const Json after = postJson("/user/service", "{}", user);
        QCOMPARE(after["rate"]["uid"].get<std::string>(), std::string("rate_pro"));
        // With a start of 100 the balance is 1100 after the payment and 110 after the plan is
        // bought. QCOMPARE compares doubles approximately, so rounding in the sums does no harm.
        QCOMPARE(after["balance"].get<double>(), start + 1000.0 - 990.0);
        // Compared as strings, which follows time only while the field keeps one fixed-width
        // format that begins with the year.
        QVERIFY(after["expire_at"].get<std::string>() > expireBefore);

        // Someone else's account is untouched.
        QCOMPARE(postJson("/user/service", "{}", "bystander")["rate"]["uid"].get<std::string>(),
                 std::string("rate_start"));
    }
};

// The cases need an event loop at most, no GUI application. The class is declared in a .cpp, so
// its .moc has to be included after it.
QTEST_GUILESS_MAIN(TestBillingRoutes)
#include "tst_billing_routes.moc"
