/*
 * Orders are created over HTTP with a user token, then shown and paid through the page's address,
 * and each outcome is checked against the user's balance. One server and one client serve the
 * whole run, so balances persist between rows, and the tests compare with a reading taken
 * beforehand, never with a fixed total. The page requests carry no token: the credited account can
 * come only from the order. Text typed as a price or amount is passed on unchanged, because its
 * exact spelling is part of what is tested.
 */
#include "devserver/billing_state.h"
#include "devserver/dev_server.h"
#include "tests/support/qel_test_token.h"

#include <QTest>

#include <nlohmann/json.hpp>

using devserver::DevServer;
using Json = nlohmann::ordered_json;

namespace {

// The user id is what keeps accounts apart here; the address is the same for everyone.
std::string userToken(const std::string& userId) {
    return qelTestIdToken(QByteArray::fromStdString(userId), "анна@пример.рф").toStdString();
}

// Form encoding, where a space is written as a plus. A real plus has already become %2B when the
// replacement runs, so the two stay distinct: "a b+c" gives "a+b%2Bc".
std::string encode(const std::string& text) {
    QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(text));
    encoded.replace("%20", "+");
    return encoded.toStdString();
}

} // namespace

// The payment page stand-in: what it shows, what it credits, and what it refuses.
class TestPaymentRoutes : public QObject {
    Q_OBJECT

    DevServer _server;
    // Held by pointer because the client needs the server's address, which is known only after
    // start().
    std::unique_ptr<httplib::Client> _http;

    // Without a response the status is -1 and the result is a null Json. A body that is not JSON
    // comes back as a discarded value, not as an exception.
    Json call(const std::string& path, const std::string& body, const std::string& user,
              int* status = nullptr) {
        httplib::Headers headers{{"user_token", userToken(user)}};
        auto res = _http->Post(path, headers, body, "application/json");
        if (status)
            *status = res ? res->status : -1;
        return res ? Json::parse(res->body, nullptr, false) : Json();
    }
    // A reply without a numeric balance makes this throw, so a failed request can't pass for a
    // balance of zero.
    double balance(const std::string& user) {
        return call("/user/service", "{}", user)["balance"].get<double>();
    }
    // A new order of amount (as the program writes it); its uid.
    std::string order(const std::string& user, const std::string& amount) {
        // The amount is pasted in as a raw JSON literal, which keeps "350.0" from turning into
        // 350. A refused order gives an empty uid.
        int status = 0;
        const Json created =
            call("/user/create_pay_order", R"({"amount":)" + amount + "}", user, &status);
        if (status != 200)
            return {};
        return created["uid"].get<std::string>();
    }
    // The page's query, written the way the program writes it.
    static std::string query(const std::string& uid, const std::string& price,
                             const std::string& currency = "RUB") {
        // The price goes in twice, as the price field and inside the note, and the page is
        // expected to show both.
        return "price_final=true&user_email=" + encode("анна@пример.рф") +
               "&pay_mode=fix&pay_for=" + encode(uid) + "&price=" + encode(price) +
               "&currency=" + currency +
               "&note=" + encode("Пополнение счета ВелGpt на " + price + " руб");
    }
    httplib::Result submit(const std::string& uid, const std::string& price,
                           const std::string& currency = "RUB") {
        // Posts just these three fields, so the server has to check the price and currency against
        // the order that the uid names.
        return _http->Post("/pay/tarvo-demo",
                           "pay_for=" + encode(uid) + "&price=" + encode(price) +
                               "&currency=" + currency,
                           "application/x-www-form-urlencoded");
    }

private slots:
    void initTestCase() {
        QVERIFY(_server.start() > 0);
        _http = std::make_unique<httplib::Client>(_server.baseUrl());
        // Addresses go out exactly as written, as a browser sends the program's address.
        _http->set_url_encode(false);
    }

    // The minimum the stand-in states is the one it accepts, and it credits what it echoes.
    void amountRules_data() {
        // The amounts are JSON source text, not numbers: "300" arrives as an integer and "\"200\""
        // as a string. The credited column is read only in rows that expect 200.
        QTest::addColumn<QString>("amount");
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("credited");
        QTest::newRow("the stated minimum") << "0.01" << 200 << 0.01;
        QTest::newRow("below the minimum") << "0.009" << 400 << 0.0;
        QTest::newRow("a tenth of a kopeck") << "0.001" << 400 << 0.0;
        QTest::newRow("zero") << "0.0" << 400 << 0.0;
        QTest::newRow("negative") << "-5.0" << 400 << 0.0;
        // 200.005 is 20000.5 kopecks: well inside the limits, but not a whole number of kopecks.
        QTest::newRow("part of a kopeck") << "200.005" << 400 << 0.0;
        QTest::newRow("usual") << "200.0" << 200 << 200.0;
        QTest::newRow("kopecks") << "12.34" << 200 << 12.34;
        QTest::newRow("the stated maximum") << "10000000.0" << 200 << 10000000.0;
        // One kopeck above the accepted maximum, so the two rows together pin the limit exactly.
        QTest::newRow("above the maximum") << "10000000.01" << 400 << 0.0;
        QTest::newRow("a whole-number literal") << "300" << 200 << 300.0;
        QTest::newRow("not a number") << "\"200\"" << 400 << 0.0;
    }
    void amountRules() {
        QFETCH(QString, amount);
        QFETCH(int, status);
        QFETCH(double, credited);
        // Each row gets a user of its own, such as "rules-usual", so a credit in one row can't
        // hide a mistake in another.
        const std::string user = "rules-" + std::string(QTest::currentDataTag());
        const double before = balance(user);
        int got = 0;
        const Json created = call("/user/create_pay_order",
                                  R"({"amount":)" + amount.toStdString() + "}", user, &got);
        QCOMPARE(got, status);
        if (status != 200) {
            // The refusal says what is accepted, and its limits are the ones applied.
            const std::string detail = created["detail"].get<std::string>();
            // The wording depends on the rule that was broken: the minimum, whole kopecks, or the
            // amount not being a number. Any one of the three is enough.
            QVERIFY2(detail.find("0.01") != std::string::npos ||
                         detail.find("копейк") != std::string::npos ||
                         detail.find("числом") != std::string::npos,
                     detail.c_str());
            QCOMPARE(balance(user), before);
            return;
        }
        QCOMPARE(created["amount"].get<double>(), credited);
        // An amount sent as 300 must come back as 300.0, a floating-point literal in the JSON.
        QVERIFY(created["amount"].is_number_float());
        // Completes the order directly in the server's state, without the page, so these rows test
        // the amount rules alone.
        QVERIFY(
            devserver::billingState(_server).completePayOrder(created["uid"].get<std::string>()));
        // QCOMPARE allows doubles a tiny relative difference, so a sum such as before + 12.34 need
        // not match to the last bit.
        QCOMPARE(balance(user), before + credited);
    }

    void pageShowsTheOrder() {
        const std::string uid = order("page", "350.0");
        auto res = _http->Get("/pay/tarvo-demo?" + query(uid, "350.0"));
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QCOMPARE(res->get_header_value("Content-Type"), std::string("text/html; charset=utf-8"));
        const QString html = QString::fromStdString(res->body);
        QVERIFY2(html.contains(R"(<dd id="amount">350.0 RUB</dd>)"), qPrintable(html));
        QVERIFY2(html.contains(R"(<dd id="note">Пополнение счета ВелGpt на 350.0 руб</dd>)"),
                 qPrintable(html));
        QVERIFY(html.contains(R"(<dd id="email">анна@пример.рф</dd>)"));
        QVERIFY(html.contains(R"(<form id="payForm" method="post" action="/pay/tarvo-demo">)"));
        // The form must carry the uid in pay_for, the same field that submit() posts, or a payment
        // could not be matched to its order.
        QVERIFY(html.contains("name=\"pay_for\" value=\"" + QString::fromStdString(uid)));
    }

    // Query texts reach the page as text, never as markup.
    void pageEscapesWhatItShows() {
        const std::string uid = order("escape", "10.0");
        std::string q = query(uid, "10.0");
        // The note is the last field of the query, so cutting there drops it alone and leaves the
        // order details valid.
        q = q.substr(0, q.find("&note=")) + "&note=" + encode("<b>x</b> & \"y\"");
        auto res = _http->Get("/pay/tarvo-demo?" + q);
        QVERIFY(res && res->status == 200);
        QVERIFY2(res->body.find("&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;") != std::string::npos,
                 res->body.c_str());
        // Finding the escaped text does not rule out a raw copy elsewhere on the page, hence the
        // second check.
        QVERIFY(res->body.find("<b>x</b>") == std::string::npos);
    }

    // A refused page credits nothing, whether shown or submitted.
    void refusals_data() {
        // "*" stands for a fresh 200.0 order, made when the row runs, because its uid can't be
        // known while the table is built.
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("title");
        QTest::newRow("unknown order") << "ord_999999"
                                       << "200.0"
                                       << "RUB" << 404 << "Заказ не найден";
        QTest::newRow("no order") << ""
                                  << "200.0"
                                  << "RUB" << 404 << "Заказ не найден";
        QTest::newRow("lower price") << "*"
                                     << "2.0"
                                     << "RUB" << 400 << "Сумма не совпадает с заказом";
        // A price above the order's is refused as well: the two must be equal, and paying enough
        // does not suffice.
        QTest::newRow("price with a cent more") << "*"
                                                << "200.01"
                                                << "RUB" << 400 << "Сумма не совпадает с заказом";
        QTest::newRow("price not a number") << "*"
                                            << "двести"
                                            << "RUB" << 400 << "Сумма не совпадает с заказом";
        // The number matches the order here, so the currency alone causes the refusal.
        QTest::newRow("another currency") << "*"
                                          << "200.0"
                                          << "USD" << 400 << "Сумма не совпадает с заказом";
    }
    void refusals() {
        QFETCH(QString, uid);
        QFETCH(QString, price);
        QFETCH(QString, currency);
        QFETCH(int, status);
        QFETCH(QString, title);
        const std::string user = "refused";
        std::string orderUid = uid.toStdString();
        if (orderUid == "*")
            orderUid = order(user, "200.0");
        // The rows share one user, and the order already exists at this point, so any later change
        // in the balance comes from the two requests below.
        const double before = balance(user);
        auto shown = _http->Get("/pay/tarvo-demo?" +
                                query(orderUid, price.toStdString(), currency.toStdString()));
        auto submitted = submit(orderUid, price.toStdString(), currency.toStdString());
        // Goes through pointers because an httplib result can be moved but not copied into the
        // list.
        for (const auto* res : {&shown, &submitted}) {
            QVERIFY(*res);
            QCOMPARE((*res)->status, status);
            QVERIFY2(QString::fromStdString((*res)->body).contains("<h1>" + title + "</h1>"),
                     (*res)->body.c_str());
            // A refusal must not offer the payment form, or the user could submit the refused
            // order from it.
            QVERIFY((*res)->body.find("payForm") == std::string::npos);
        }
        QCOMPARE(balance(user), before);
    }

    void paidOnceOnly() {
        const std::string user = "twice";
        const double before = balance(user);
        const std::string uid = order(user, "200.0");
        auto paid = submit(uid, "200.0");
        QVERIFY(paid);
        QCOMPARE(paid->status, 200);
        QVERIFY2(paid->body.find(R"(<p id="status" class="paid">Оплачено</p>)") !=
                     std::string::npos,
                 paid->body.c_str());
        QVERIFY(paid->body.find(R"(<span id="amount">200.0 RUB</span>)") != std::string::npos);
        QCOMPARE(balance(user), before + 200.0);

        // Repeats the same valid request. The balance must stay at before + 200, not reach before
        // + 400.
        auto again = submit(uid, "200.0");
        QVERIFY(again);
        QCOMPARE(again->status, 409);
        QVERIFY(again->body.find("Заказ уже оплачен") != std::string::npos);
        // Opening the page of a paid order is a conflict too, so a saved address can't bring the
        // form back.
        auto page = _http->Get("/pay/tarvo-demo?" + query(uid, "200.0"));
        QVERIFY(page);
        QCOMPARE(page->status, 409);
        QVERIFY(page->body.find("payForm") == std::string::npos);
        QCOMPARE(balance(user), before + 200.0);
    }
};

QTEST_GUILESS_MAIN(TestPaymentRoutes)
#include "tst_payment_routes.moc"
