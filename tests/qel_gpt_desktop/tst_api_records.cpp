/*
 * Checks how the account, plan, billing and order records are read from JSON, and a few values
 * derived from them. Most cases take one valid text, swap or remove a single member, pass the
 * result to fromJson and compare the name of the thrown error, or an empty string, with the one
 * the row expects. Wrong or missing members count as type errors, while a string that is not a
 * readable date is a format error. The shared texts nest, model inside plan inside account, so a
 * change to the innermost one reaches nearly every test.
 */
#include "qel_app_utils/utils/qel_error.h"
#include "qel_gpt_desktop/api/api_billing_rates.h"
#include "qel_gpt_desktop/api/api_billing_transactions.h"
#include "qel_gpt_desktop/api/api_pay_order.h"
#include "qel_gpt_desktop/api/user_api_service.h"

#include <QTest>

#include <functional>

namespace {

// Some rows edit this text by searching for 0.15, 16000 and the "uid":"m1", member, so each of
// these must stay present and occur once. If a search finds nothing, the text stays valid and the
// row expecting an error fails.
const char* kModel = R"({"uid":"m1","gpt_uid":"gpt-4o-mini","name":"GPT-4o mini",
    "in_price":0.15,"out_price":0.6,"max_tokens":16000,"comment":"быстрая"})";

// Splices the model in under the key "a"; the final two braces close models and then the plan. The
// price is written 990.0 because a plan with the integer 990 is rejected.
QByteArray ratePlanText() {
    return QByteArray(R"({"uid":"r1","name":"Старт","price":990.0,"currency":"руб",
        "duration":30,"models":{"a":)") + kModel + "}}";
}

QByteArray serviceText() {
    return QByteArray(R"({"api_key":"k","balance":150.5,"rate":)") + ratePlanText()
           + R"(,"created_at":"2024-01-01","expire_at":"2025-03-01T00:00:00Z"})";
}

// The valid text with one member replaced by raw JSON, or removed when raw is empty.
QelJson patched(const QByteArray& valid, const QByteArray& key, const QByteArray& raw) {
    // Tests call this before outcome(), so a typing mistake in the test's own JSON escapes as a
    // parse failure and is not counted as a rejection by fromJson.
    QelJson json = QelJsonRead::parse(valid);
    // Empty bytes and the text null are different cases: the first drops the member, the second
    // keeps it with a JSON null. The sign rows of payOrder use both.
    if (raw.isEmpty())
        json.erase(key.toStdString());
    else
        json[key.toStdString()] = QelJsonRead::parse(raw);
    return json;
}

// "" when fromJson succeeds, else the thrown error's type name.
QString outcome(const std::function<void()>& build) {
    // Only QelError and its subclasses become a name; another exception passes through to the test
    // framework. Catching by reference keeps the thrown object whole, so a subclass is not cut
    // down to its base.
    try {
        build();
        return {};
    } catch (const QelError& e) {
        return QString::fromLatin1(e.typeName());
    }
}

// Shared by the tests that change one member. Columns must exist before the first newRow, and
// their names and types must match the QFETCH lines in userService, ratePlan and payOrder.
void addMemberColumns() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("error");
}

// Compared as text with typeName(), so renaming an error type means changing these strings too;
// the compiler will not point it out.
const QString kType = QStringLiteral("QelJsonTypeError");
const QString kFormat = QStringLiteral("QelFormatError");

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table. Q_OBJECT inside a .cpp file is why the generated .moc is included at
// the end.
class TestApiRecords : public QObject {
    Q_OBJECT

private slots:
    void userService_data() {
        addMemberColumns();
        // A bare literal is stored by Qt Test as QString, which suits the error column; the key
        // and raw columns hold QByteArray and need the explicit wrapper.
        QTest::newRow("valid as is") << QByteArray("api_key") << QByteArray("\"x\"") << "";
        QTest::newRow("balance 100.0") << QByteArray("balance") << QByteArray("100.0") << "";
        QTest::newRow("balance 1e2") << QByteArray("balance") << QByteArray("1e2") << "";
        // The spelling of a number decides its type: 100.0 and 1e2 are read as floating point and
        // accepted, while 100 is an integer and is refused even though the value is equal.
        QTest::newRow("balance 100") << QByteArray("balance") << QByteArray("100") << kType;
        QTest::newRow("balance string") << QByteArray("balance") << QByteArray("\"1.0\"") << kType;
        QTest::newRow("balance missing") << QByteArray("balance") << QByteArray() << kType;
        QTest::newRow("api_key missing") << QByteArray("api_key") << QByteArray() << kType;
        QTest::newRow("api_key null") << QByteArray("api_key") << QByteArray("null") << kType;
        // api_key and created_at are demanded as strings although the constructor used in
        // isExpired takes neither.
        QTest::newRow("created_at missing") << QByteArray("created_at") << QByteArray() << kType;
        QTest::newRow("created_at number") << QByteArray("created_at") << QByteArray("1") << kType;
        QTest::newRow("rate array") << QByteArray("rate") << QByteArray("[]") << kType;
        // An error deep inside the nested plan must surface from the account's fromJson with its
        // type unchanged.
        QTest::newRow("rate with bad duration")
            << QByteArray("rate") << ratePlanText().replace("\"duration\":30", "\"duration\":30.0")
            << kType;
        // The member is a string, so its type is right and only its content fails, giving the
        // format error; with the member absent, the next row gets the type error.
        QTest::newRow("expire_at dotted date")
            << QByteArray("expire_at") << QByteArray("\"01.03.2025\"") << kFormat;
        QTest::newRow("expire_at missing") << QByteArray("expire_at") << QByteArray() << kType;
    }
    void userService() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, raw);
        QFETCH(QString, error);
        const QelJson json = patched(serviceText(), key, raw);
        QCOMPARE(outcome([&] { UserApiService::fromJson(json); }), error);
    }

    void userServiceFields() {
        const UserApiService s = UserApiService::fromJson(QelJsonRead::parse(serviceText()));
        QCOMPARE(s.balance(), 150.5);
        QCOMPARE(s.rate().uid(), QStringLiteral("r1"));
        QVERIFY(s.expireAt().isUtc());
        QCOMPARE(s.expireAt().date(), QDate(2025, 3, 1));
        // Since fromJson requires api_key, the output of toJson cannot be read back as an account,
        // unlike a rate plan, which survives the round trip.
        QVERIFY(!QelJsonRead::dump(s.toJson()).contains("api_key"));
        QVERIFY_THROWS_EXCEPTION(QelJsonTypeError, UserApiService::fromJson(QelJson::array()));
    }

    // Rows with ok set to false fill utc and moment only to complete the row; the test returns
    // before comparing them.
    void expireAt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QDateTime>("moment");
        // Built in the zone of the machine running the test, so the expected instant for text
        // without a zone follows that machine and no fixed offset is assumed.
        const QDateTime localMidnight(QDate(2025, 3, 1), QTime(0, 0), Qt::LocalTime);
        const QDateTime utcMidnight(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("date only: local midnight")
            << "2025-03-01" << true << false << localMidnight;
        QTest::newRow("Z: UTC midnight") << "2025-03-01T00:00:00Z" << true << true << utcMidnight;
        // 03:00 at +03:00 is 00:00 UTC, the same instant as the row above. The result is kept as
        // UTC, so its date is still 1 March.
        QTest::newRow("offset") << "2025-03-01T03:00:00+03:00" << true << true << utcMidnight;
        QTest::newRow("basic form") << "20250301T000000" << true << false << localMidnight;
        QTest::newRow("dotted") << "01.03.2025" << false << false << QDateTime();
        QTest::newRow("zone without time") << "2025-03-01Z" << false << false << QDateTime();
        QTest::newRow("empty") << "" << false << false << QDateTime();
    }
    void expireAt() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(bool, utc);
        QFETCH(QDateTime, moment);
        QelJson json = QelJsonRead::parse(serviceText());
        // Always stored as a JSON string, even when empty, so a failure here can only be about the
        // format.
        json["expire_at"] = text.toStdString();
        if (!ok) {
            QVERIFY_THROWS_EXCEPTION(QelFormatError, UserApiService::fromJson(json));
            return;
        }
        const UserApiService s = UserApiService::fromJson(json);
        QCOMPARE(s.expireAt().isUtc(), utc);
        // The expected value has millisecond precision and is scaled to microseconds; the rows use
        // whole seconds, so nothing is lost.
        QCOMPARE(s.expireAt().microsSinceEpoch(), moment.toMSecsSinceEpoch() * 1000);
        QCOMPARE(s.expireAt().date(), QDate(2025, 3, 1));
    }

    void isExpired() {
        const QelDateTime utcEnd = QelDateTime::parse(QStringLiteral("2025-03-01T00:00:00Z"));
        const UserApiService s(ApiRatePlan::fromJson(QelJsonRead::parse(ratePlanText())), 1.0,
                               utcEnd);
        // Compared as instants, whatever zone each side is kept in.
        const QelDateTime localSame(utcEnd.instant(), false);
        // The end moment itself still counts as valid: at exactly 00:00:00 the account is not
        // expired, one microsecond later it is, and one microsecond earlier it is not.
        QVERIFY(!s.isExpiredAt(localSame));
        QVERIFY(s.isExpiredAt(localSame.addMicros(1)));
        QVERIFY(!s.isExpiredAt(utcEnd.addMicros(-1)));
        QVERIFY(s.isExpired()); // 2025-03-01 is behind us
        // An hour of margin keeps a slow run from reaching the expiry before the check.
        const UserApiService later(s.rate(), 1.0, QelDateTime::nowLocal().addSeconds(3600));
        QVERIFY(!later.isExpired());
    }

    void ratePlan_data() {
        addMemberColumns();
        QTest::newRow("valid as is") << QByteArray("uid") << QByteArray("\"r1\"") << "";
        QTest::newRow("duration 30.0") << QByteArray("duration") << QByteArray("30.0") << kType;
        // This is 2^64-1, above the int64_t maximum of 2^63-1. It must be refused, not wrapped to
        // -1.
        QTest::newRow("duration too big")
            << QByteArray("duration") << QByteArray("18446744073709551615") << kType;
        QTest::newRow("price 990") << QByteArray("price") << QByteArray("990") << kType;
        QTest::newRow("currency null") << QByteArray("currency") << QByteArray("null") << kType;
        // A plan without models is valid, but the container must still be an object: an empty
        // array or a missing member fails.
        QTest::newRow("models empty") << QByteArray("models") << QByteArray("{}") << "";
        QTest::newRow("models array") << QByteArray("models") << QByteArray("[]") << kType;
        QTest::newRow("models missing") << QByteArray("models") << QByteArray() << kType;
        QTest::newRow("model not an object")
            << QByteArray("models") << QByteArray(R"({"a":"gpt"})") << kType;
        // The edited model is wrapped as {"a":...} to form a whole models object. Replacing 0.15
        // with 1 leaves an integer where a floating-point price is required.
        QTest::newRow("model in_price 1")
            << QByteArray("models") << QByteArray(kModel).replace("0.15", "1").prepend("{\"a\":")
                                           .append("}")
            << kType;
        QTest::newRow("model max_tokens 16000.0")
            << QByteArray("models")
            << QByteArray(kModel).replace("16000", "16000.0").prepend("{\"a\":").append("}")
            << kType;
        QTest::newRow("model uid missing")
            << QByteArray("models")
            << QByteArray(kModel).replace("\"uid\":\"m1\",", "").prepend("{\"a\":").append("}")
            << kType;
    }
    void ratePlan() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, raw);
        QFETCH(QString, error);
        const QelJson json = patched(ratePlanText(), key, raw);
        QCOMPARE(outcome([&] { ApiRatePlan::fromJson(json); }), error);
    }

    // The keys run z, a, m so that sorting would show: an alphabetical container would put alpha
    // first, while text order gives zeta, alpha, mu.
    void modelsKeepTextOrderAndComment() {
        const QByteArray text = R"({"uid":"r","name":"Про","price":1990.0,"currency":"руб",
            "duration":30,"models":{
            "z":{"uid":"1","gpt_uid":"zeta","name":"Z","in_price":1.0,"out_price":2.0,
                 "max_tokens":1,"comment":null},
            "a":{"uid":"2","gpt_uid":"alpha","name":"A","in_price":1.0,"out_price":2.0,
                 "max_tokens":2},
            "m":{"uid":"3","gpt_uid":"mu","name":"M","in_price":1.5,"out_price":2.5,
                 "max_tokens":3,"comment":"лучшая"}}})";
        const ApiRatePlan plan = ApiRatePlan::fromJson(QelJsonRead::parse(text));
        QCOMPARE(plan.models().size(), 3);
        QCOMPARE(plan.models()[0].gptUid(), QStringLiteral("zeta"));
        QCOMPARE(plan.models()[1].gptUid(), QStringLiteral("alpha"));
        QCOMPARE(plan.models()[2].gptUid(), QStringLiteral("mu"));
        // comment() is an optional, and null and absent both read as no value, so the two cannot
        // be told apart afterwards.
        QVERIFY(!plan.models()[0].comment()); // null
        QVERIFY(!plan.models()[1].comment()); // missing
        QCOMPARE(plan.models()[2].comment(), std::optional<QString>(QStringLiteral("лучшая")));
        QCOMPARE(plan.models()[2].inPrice(), 1.5);
        QCOMPARE(plan.models()[2].maxTokens(), int64_t(3));
        // Written back, the plan reads the same, in the same order.
        const ApiRatePlan again = ApiRatePlan::fromJson(plan.toJson());
        QCOMPARE(again.models()[0].gptUid(), QStringLiteral("zeta"));
        QCOMPARE(again.models()[2].comment(), plan.models()[2].comment());
    }

    void priceLine_data() {
        QTest::addColumn<double>("price");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QString>("line");
        QTest::newRow("whole") << 990.0 << "руб" << qint64(30) << "990.0 руб за 30 дней";
        QTest::newRow("fraction") << 1234.5 << "руб" << qint64(7) << "1234.5 руб за 7 дней";
        // 0.1 has no exact binary form, yet the line must show the short 0.1 and not a long
        // expansion.
        QTest::newRow("tenth") << 0.1 << "₽" << qint64(1) << "0.1 ₽ за 1 дней";
        QTest::newRow("negative") << -5.25 << "руб" << qint64(365) << "-5.25 руб за 365 дней";
        // Large prices stay in plain digits, with no exponent and no thousands separator, and a
        // whole number keeps one decimal: 1e7 gives 10000000.0.
        QTest::newRow("no grouping") << 1e7 << "RUB" << qint64(30) << "10000000.0 RUB за 30 дней";
    }
    void priceLine() {
        QFETCH(double, price);
        QFETCH(QString, currency);
        QFETCH(qint64, duration);
        QFETCH(QString, line);
        const ApiRatePlan plan(QStringLiteral("u"), QStringLiteral("n"), price, currency,
                               duration, {});
        QCOMPARE(plan.priceLine(), line);
    }

    void billingRates_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("count"); // -1: fails
        // Both plans carry the uid r1 and the count is still 2, so duplicates are kept.
        QTest::newRow("two plans") << "{\"data\":[" + ratePlanText() + "," + ratePlanText() + "]}"
                                   << 2;
        QTest::newRow("empty") << QByteArray(R"({"data":[]})") << 0;
        // One unreadable plan fails the whole list; the good plan before it is not returned alone.
        QTest::newRow("bad plan") << "{\"data\":[" + ratePlanText() + ",{}]}" << -1;
        QTest::newRow("data object") << QByteArray(R"({"data":{}})") << -1;
        QTest::newRow("data missing") << QByteArray(R"({})") << -1;
    }
    void billingRates() {
        QFETCH(QByteArray, text);
        QFETCH(int, count);
        const QelJson json = QelJsonRead::parse(text);
        if (count < 0) {
            QVERIFY_THROWS_EXCEPTION(QelJsonTypeError, ApiBillingRates::fromJson(json));
            return;
        }
        QCOMPARE(ApiBillingRates::fromJson(json).data().size(), count);
    }

    void transactions_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("count"); // -1: fails
        // Entries only have to be objects. Their members are not checked, so a numeric created_at
        // or an integer amount passes here, though the other records refuse such values.
        QTest::newRow("entries kept as they are")
            << QByteArray(R"({"data":[{"amount":-150.0,"created_at":"S","type":"T"},
                {"created_at":1},{"amount":150}]})")
            << 3;
        QTest::newRow("empty") << QByteArray(R"({"data":[]})") << 0;
        QTest::newRow("string element") << QByteArray(R"({"data":[{"amount":1.0},"x"]})") << -1;
        QTest::newRow("null element") << QByteArray(R"({"data":[null]})") << -1;
        QTest::newRow("data null") << QByteArray(R"({"data":null})") << -1;
    }
    void transactions() {
        QFETCH(QByteArray, text);
        QFETCH(int, count);
        const QelJson json = QelJsonRead::parse(text);
        if (count < 0) {
            QVERIFY_THROWS_EXCEPTION(QelJsonTypeError, ApiBillingTransactions::fromJson(json));
            return;
        }
        const ApiBillingTransactions t = ApiBillingTransactions::fromJson(json);
        QCOMPARE(t.data().size(), count);
        // Only the first row has three entries, so the count selects it for the content checks.
        if (count == 3) {
            QVERIFY(t.data()[0] == json["data"][0]);
            QCOMPARE(t.data()[0].begin().key(), std::string("amount"));
            // The integer 150 must stay an integer; turning amounts into double while reading
            // would break this.
            QVERIFY(t.data()[2]["amount"].is_number_integer());
        }
    }

    void payOrder_data() {
        addMemberColumns();
        QTest::newRow("sign string") << QByteArray("sign") << QByteArray("\"abc\"") << "";
        // sign is the one optional member tested here: null and missing are both accepted, but a
        // value that is present must be a string, so 5 is refused.
        QTest::newRow("sign null") << QByteArray("sign") << QByteArray("null") << "";
        QTest::newRow("sign missing") << QByteArray("sign") << QByteArray() << "";
        QTest::newRow("sign number") << QByteArray("sign") << QByteArray("5") << kType;
        QTest::newRow("amount 350") << QByteArray("amount") << QByteArray("350") << kType;
        QTest::newRow("uid missing") << QByteArray("uid") << QByteArray() << kType;
        QTest::newRow("user_email number") << QByteArray("user_email") << QByteArray("1") << kType;
    }
    void payOrder() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, raw);
        QFETCH(QString, error);
        const QByteArray valid = R"({"uid":"U","user_email":"e@x.ru","amount":350.0,"sign":"s"})";
        const QelJson json = patched(valid, key, raw);
        QCOMPARE(outcome([&] { ApiPayOrder::fromJson(json); }), error);
        // QCOMPARE leaves the function when it fails, so this point is reached only if the outcome
        // matched, and the second fromJson is run only for input that was just accepted.
        if (error.isEmpty()) {
            const ApiPayOrder order = ApiPayOrder::fromJson(json);
            QCOMPARE(order.uid(), QStringLiteral("U"));
            QCOMPARE(order.userEmail(), QStringLiteral("e@x.ru"));
            QCOMPARE(order.amount(), 350.0);
        }
    }
};

// Starts the tests with a QCoreApplication, so no display or GUI platform is needed.
QTEST_GUILESS_MAIN(TestApiRecords)
#include "tst_api_records.moc"
