/*
 * Shows the transaction list widget against a test server and checks both what it draws and what
 * it asks for. A display test scripts a reply to /user/transactions, shows a new widget through
 * the fixture, waits until the list appears and reads it back as plain text through lines(). The
 * period tests look at the recorded request body instead and check its since and till. The time
 * zone is set once for the whole run, and the shared fixture is reset between tests.
 */
#include "qel_gpt_desktop/widgets/balance/qel_billing_transactions.h"
#include "tests/support/qel_billing_fixture.h"

#include <QDateTime>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <nlohmann/json.hpp>

#include <ctime>

using namespace billing_test;

class TestBillingTransactions : public QObject {
    Q_OBJECT

    Fixture _f;

    // The list's lines in order: "title | subtitle", or "<error>" for an error box.
    static QStringList lines(const QWidget* view) {
        // A missing column gives <no list>, while a column without entries gives an empty list, so
        // a test can tell an absent list from an empty one.
        QStringList out;
        const QWidget* column = view->findChild<QWidget*>(QStringLiteral("transactionColumn"));
        if (!column)
            return {QStringLiteral("<no list>")};
        // children() holds direct children only and also returns objects that are not widgets,
        // such as a layout; the cast skips those.
        for (QObject* child : column->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (!w)
                continue;
            if (w->objectName() == QStringLiteral("transactionError"))
                out.append(QStringLiteral("<error>"));
            else if (w->objectName() == QStringLiteral("transactionEntry"))
                out.append(labelTexts(w).join(QStringLiteral(" | ")));
        }
        return out;
    }

private slots:
    void initTestCase() {
        // Central European time: its clocks change on the last Sundays of March and October.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        // In this notation -1 means one hour ahead of UTC. The October change is at 03:00, the
        // March one at the default 02:00. tzset() reads the variable, so it must follow qputenv().
        tzset();
        _f.start();
    }
    void cleanup() { _f.reset(); }

    void entriesInTheBackendsOrder() {
        _f.server.script("/user/transactions",
                         script(200, q("{'data':[{'amount':-150.0,'created_at':'S',"
                                       "'type':'transaction.chat'},"
                                       "{'amount':150,'created_at':'S','type':'T'},"
                                       "{'amount':20.5,'created_at':7,'type':'T'},"
                                       "{'amount':'1.0'},"
                                       "{'amount':1.0}]}")));
        QelBillingTransactions* view = _f.show(new QelBillingTransactions);
        QTRY_VERIFY(view->findChild<QWidget*>(QStringLiteral("transactionColumn")));
        // A whole-number or string amount cannot be shown; the entries around it are.
        QCOMPARE(lines(view), (QStringList{
                                  QStringLiteral("-150.0 | S, ") + qelTr("transaction.chat"),
                                  QStringLiteral("<error>"),
                                  QStringLiteral("20.5 | 7, T"),
                                  QStringLiteral("<error>"),
                                  QStringLiteral("1.0 | null, null"),
                              }));
        _f.shot("billing_transactions_odd_entries");
    }

    void asksForTheLastThirtyDays() {
        const QDateTime before = QDateTime::currentDateTime();
        QelBillingTransactions* view = _f.show(new QelBillingTransactions);
        QTRY_VERIFY(view->findChild<QWidget*>(QStringLiteral("transactionEntry")));
        const QDateTime after = QDateTime::currentDateTime();
        const auto requests = _f.server.requestsTo("/user/transactions");
        QCOMPARE(requests.size(), size_t(1));
        const auto body = nlohmann::ordered_json::parse(requests[0].body);
        const QDateTime since = QDateTime::fromString(
            QString::fromStdString(body["since"].get<std::string>()), Qt::ISODateWithMs);
        const QDateTime till = QDateTime::fromString(
            QString::fromStdString(body["till"].get<std::string>()), Qt::ISODateWithMs);
        QVERIFY(since.isValid() && till.isValid());
        // Text without a Z or an offset parses as local time, so this checks that plain clock
        // times are sent.
        QCOMPARE(since.timeSpec(), Qt::LocalTime);
        QVERIFY(till >= before.addMSecs(-1) && till <= after);
        // Exactly 30 × 24 hours apart as instants, whatever the local clock did meanwhile.
        QCOMPARE(since.msecsTo(till), qint64(30) * 24 * 3600 * 1000);

        // The demo account's statement, types translated.
        const QStringList shown = lines(view);
        QVERIFY(!shown.isEmpty());
        QVERIFY2(shown.join('\n').contains(qelTr("transaction.topUp")),
                 qPrintable(shown.join('\n')));
        _f.shot("billing_transactions");
    }

    // Exactly 30 × 24 hours back from the clock's moment, written as local clock times: across
    // a change the two clock times differ by its hour.
    void periodAcrossDaylightSavingChange_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("since");
        QTest::addColumn<QString>("till");
        // Noon on 10 April is 10:00 UTC, and 10:00 UTC on 11 March, an hour ahead of UTC, is
        // 11:00. In the next row noon on 10 November is 11:00 UTC, which on 11 October, two hours
        // ahead, is 13:00.
        QTest::newRow("clocks went forward") << QDate(2025, 4, 10) << "2025-03-11T11:00:00.000"
                                             << "2025-04-10T12:00:00.000";
        QTest::newRow("clocks went back") << QDate(2025, 11, 10) << "2025-10-11T13:00:00.000"
                                          << "2025-11-10T12:00:00.000";
        QTest::newRow("no change") << QDate(2025, 7, 10) << "2025-06-10T12:00:00.000"
                                   << "2025-07-10T12:00:00.000";
    }
    void periodAcrossDaylightSavingChange() {
        QFETCH(QDate, today);
        QFETCH(QString, since);
        QFETCH(QString, till);
        // The widget takes its clock as a function, so the test can fix the moment at noon. The
        // lambda keeps its own copy of it.
        const QelDateTime now = QelDateTime::fromLocalFields(today, 12, 0, 0, 0);
        _f.show(new QelBillingTransactions([now] { return now; }));
        QTRY_COMPARE(_f.requestCount("/user/transactions"), size_t(1));
        const auto body =
            nlohmann::ordered_json::parse(_f.server.requestsTo("/user/transactions")[0].body);
        QCOMPARE(QString::fromStdString(body["since"].get<std::string>()), since);
        QCOMPARE(QString::fromStdString(body["till"].get<std::string>()), till);
        // This checks the expected texts themselves: secsTo() counts elapsed time, so the March
        // row still gives 30 × 86400 = 2592000 seconds.
        const QDateTime from = QDateTime::fromString(since, Qt::ISODateWithMs);
        const QDateTime to = QDateTime::fromString(till, Qt::ISODateWithMs);
        QCOMPARE(from.secsTo(to), QelBillingTransactions::kPeriodSeconds);
        QCOMPARE(QelBillingTransactions::kPeriodSeconds, qint64(2592000));
    }

    void longListsAreBuiltAsTheyScroll() {
        std::string data = "{\"data\":[";
        // The .5 makes each amount a floating-point number, which the list needs to show it, and
        // gives each entry its own text.
        for (int i = 0; i < 100; ++i)
            data += (i ? "," : "") + q("{'amount':") + std::to_string(i) +
                    q(".5,'created_at':'d',"
                      "'type':'T'}");
        _f.server.script("/user/transactions", script(200, data + "]}"));
        QelBillingTransactions* view = _f.show(new QelBillingTransactions);
        QTRY_VERIFY(view->findChild<QWidget*>(QStringLiteral("transactionColumn")));
        QTest::qWait(50);
        QVERIFY(view->builtEntries() < 100);
        auto* bar =
            view->findChild<QScrollArea*>(QStringLiteral("transactionList"))->verticalScrollBar();
        // The maximum grows as entries are added, so each round scrolls to the new end and lets
        // the event loop build more. The limit of twenty rounds makes a list that stops growing
        // fail the comparison below instead of looping for ever.
        for (int i = 0; i < 20 && view->builtEntries() < 100; ++i) {
            bar->setValue(bar->maximum());
            QTest::qWait(20);
        }
        QCOMPARE(view->builtEntries(), 100);
        const QStringList shown = lines(view);
        QCOMPARE(shown.size(), 100);
        QCOMPARE(shown.first(), QStringLiteral("0.5 | d, T"));
        QCOMPARE(shown.last(), QStringLiteral("99.5 | d, T"));
    }

    void emptyListAndFailure() {
        _f.server.script("/user/transactions", script(200, q("{'data':[]}")));
        QelBillingTransactions* view = _f.show(new QelBillingTransactions);
        QTRY_VERIFY(view->findChild<QWidget*>(QStringLiteral("transactionColumn")));
        QCOMPARE(lines(view), QStringList());
        QCOMPARE(labelTexts(view), QStringList());

        _f.server.script("/user/transactions", script(401, q("{'detail':'no'}")));
        // The same widget asks again here, so the failing reply has to be scripted first. The
        // error text then replaces the column.
        view->rebuild();
        QTRY_VERIFY(view->findChild<QLabel*>(QStringLiteral("billingErrorText")));
        QVERIFY(view->findChild<QLabel*>(QStringLiteral("billingErrorText"))
                    ->text()
                    .startsWith(QStringLiteral("Billing Error: ")));
        QVERIFY(!view->findChild<QWidget*>(QStringLiteral("transactionColumn")));
    }
};

QTEST_MAIN(TestBillingTransactions)
#include "tst_billing_transactions.moc"
