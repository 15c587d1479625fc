/*
 * Checks how rate plans are shown and chosen: as a table of model prices, as cards on the rates
 * tab, and as pressable plans in the subscribe dialog. The table is built straight from parsed
 * JSON, while the other widgets load their plans from the fixture's server and are polled until
 * the answer is drawn. Replies are scripted before the rebuild or click that triggers the request.
 * A refused choice must reload the plans and keep the dialog, an accepted one closes it and makes
 * the tab beneath read the account again.
 */
#include "qel_app_utils/ui/components/qel_text.h"
#include "qel_gpt_desktop/widgets/balance/qel_billing_rates.h"
#include "qel_gpt_desktop/widgets/balance/qel_subscription_view.h"
#include "qel_gpt_desktop/widgets/balance/rate_selection.h"
#include "qel_gpt_desktop/widgets/balance/rate_table_widget.h"
#include "tests/support/qel_billing_fixture.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>

using namespace billing_test;

namespace {

// The expiry is a fixed day in the past, so the record counts as expired whenever the test runs.
// The text is passed through q() before it is sent.
const char* kExpired = "{'api_key':'k','balance':500.0,'rate':{'uid':'rate_start','name':'Старт',"
                       "'price':290.0,'currency':'руб','duration':30,'models':{}},"
                       "'created_at':'2024-01-01','expire_at':'2024-01-01T00:00:00Z'}";

// Joins the first two labels of each card into one string, such as a plan name, a slash and its
// price line. Further labels on a card are ignored, so a comparison covers the cards' number,
// order and headline.
QStringList cardTexts(const QWidget* root, const char* cardName) {
    QStringList out;
    for (auto* card : root->findChildren<QWidget*>(QString::fromLatin1(cardName)))
        out.append(labelTexts(card).mid(0, 2).join(QStringLiteral(" / ")));
    return out;
}

} // namespace

class TestBillingRates : public QObject {
    Q_OBJECT

    Fixture _f;

private slots:
    void initTestCase() { _f.start(); }
    void cleanup() { _f.reset(); }

    void tableOfAPlan() {
        const ApiRatePlan plan = ApiRatePlan::fromJson(QelJson::parse(
            q("{'uid':'p','name':'P','price':1.0,'currency':'руб','duration':1,'models':{"
              "'x':{'uid':'x','gpt_uid':'g1','name':'M1','in_price':0.5,'out_price':2.0,"
              "'max_tokens':4096,'comment':null},"
              "'y':{'uid':'y','gpt_uid':'g2','name':'M2','in_price':1.0,'out_price':3.0,"
              "'max_tokens':8,'comment':'C'}}}")));
        RateTableWidget table(plan);
        QCOMPARE(labelTexts(&table, QStringLiteral("rateHeaderCell")),
                 (QStringList{qelTr("model"), qelTr("gpt.inPrice"), qelTr("gpt.outPrice"),
                              qelTr("gpt.maxTokens"), qelTr("gpt.comment")}));
        // Cells come row by row, five to a model. The null comment still yields an empty cell;
        // without it the second model's cells would shift one column to the left.
        QCOMPARE(labelTexts(&table, QStringLiteral("rateCell")),
                 (QStringList{"M1", "0.5", "2.0", "4096", "", "M2", "1.0", "3.0", "8", "C"}));
        // With five columns, index 5 is the first cell of the second row. Its row property holds
        // gpt_uid, here g2, and not the map key or uid, which are both y.
        auto* cell = table.findChildren<QelTextLabel*>(QStringLiteral("rateCell")).at(5);
        QCOMPARE(cell->property("row").toString(), QStringLiteral("g2"));
        QCOMPARE(table.findChild<QelTextLabel*>(QStringLiteral("rateHeaderCell"))->maxLines(), 3);
        QCOMPARE(cell->maxLines(), 5);

        const ApiRatePlan empty = ApiRatePlan::fromJson(QelJson::parse(
            q("{'uid':'e','name':'E','price':1.0,'currency':'руб','duration':1,'models':{}}")));
        // A plan without models keeps its five headers and has no body cells.
        RateTableWidget headerOnly(empty);
        QCOMPARE(labelTexts(&headerOnly, QStringLiteral("rateHeaderCell")).size(), 5);
        QVERIFY(labelTexts(&headerOnly, QStringLiteral("rateCell")).isEmpty());
    }

    void ratesTab() {
        QelBillingRates* view = _f.show(new QelBillingRates);
        // The cards do not exist until the server has answered, so the test polls for them.
        QTRY_VERIFY(view->findChild<QWidget*>(QStringLiteral("rateInfoCard")));
        QCOMPARE(labelTexts(view, QStringLiteral("billingRules")),
                 QStringList{qelTr("billing.billingRules")});
        QCOMPARE(cardTexts(view, "rateInfoCard"),
                 (QStringList{"Старт / 290.0 руб за 30 дней", "Про / 990.0 руб за 30 дней",
                              "Про на год / 9900.0 руб за 365 дней"}));
        _f.shot("billing_rates");

        // An empty list leaves the rules alone; a failure shows the error box instead.
        _f.server.script("/user/rates", script(200, q("{'data':[]}")));
        // rebuild() asks the server again, which is why the next reply is queued before the call.
        view->rebuild();
        QTRY_VERIFY(!view->findChild<QWidget*>(QStringLiteral("rateInfoCard")));
        QCOMPARE(labelTexts(view, QStringLiteral("billingRules")).size(), 1);
        // The status is 200, but a plan with nothing except a uid cannot be read, and that counts
        // as a failure just as a bad status would.
        _f.server.script("/user/rates", script(200, q("{'data':[{'uid':'x'}]}")));
        view->rebuild();
        QTRY_VERIFY(view->findChild<QLabel*>(QStringLiteral("billingErrorText")));
        QVERIFY(view->findChild<QLabel*>(QStringLiteral("billingErrorText"))
                    ->text()
                    .startsWith(QStringLiteral("Billing Error: ")));
        QVERIFY(!view->findChild<QelTextLabel*>(QStringLiteral("billingRules")));
    }

    void subscribeDialogRefusedThenAccepted() {
        // The subscribe button is on the tab just for an expired plan, so the account has to look
        // expired before the dialog can be opened from it.
        _f.server.script("/user/service", script(200, q(kExpired)));
        QelSubscriptionView* view = _f.show(new QelSubscriptionView);
        QWidget* card = _f.openSubscribeDialog(view);
        QVERIFY(card);
        auto* selection = card->findChild<RateSelection*>();
        QCOMPARE(dialogTitle(card), qelTr("billing.subscribe"));
        _f.shot("billing_subscribe_dialog");

        // Refused: the description above the plans, which come back; the dialog stays.
        _f.server.script("/user/subscribe", script(400, q("{'detail':'no'}")));
        // Taken before the click, so that the reload after the refusal can be counted as exactly
        // one.
        const size_t ratesBefore = _f.requestCount("/user/rates");
        QTest::mouseClick(
            card->findChildren<QPushButton*>(QStringLiteral("subscribeRateButton")).at(1),
            Qt::LeftButton);
        QTRY_VERIFY(selection->error().has_value());
        // The buttons are looked up anew because the plans were taken away during the request;
        // pointers from before the click may be dangling.
        QTRY_COMPARE(
            card->findChildren<QPushButton*>(QStringLiteral("subscribeRateButton")).size(), 3);
        // The backend's own reason.
        QCOMPARE(*selection->error(), QStringLiteral("no"));
        QCOMPARE(labelTexts(card, QStringLiteral("rateSelectionError")),
                 QStringList{*selection->error()});
        QCOMPARE(_f.requestCount("/user/rates"), ratesBefore + 1);
        QCOMPARE(QelLauncher::topmost(_f.window.get()), card);
        // Index 1 was pressed, the second plan, so the body must carry rate_pro. This ties the
        // position of a button to the id it sends.
        QCOMPARE(QString::fromStdString(_f.server.requestsTo("/user/subscribe").back().body),
                 QStringLiteral("{\"rate_id\":\"rate_pro\"}"));
        _f.shot("billing_subscribe_refused");

        // Accepted (a click on the card itself): the dialog closes and the tab asks again.
        _f.server.script("/user/subscribe", script(200, ""));
        const size_t serviceBefore = _f.requestCount("/user/service");
        QWidget* first = card->findChildren<QWidget*>(QStringLiteral("rateCard")).at(0);
        // A point near the corner hits the card and not its button, which shows that the whole
        // card is pressable.
        QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(8, 8));
        // topmost() gives null once no dialog is open. From here on card and selection must not be
        // used.
        QTRY_VERIFY(!QelLauncher::topmost(_f.window.get()));
        QCOMPARE(QString::fromStdString(_f.server.requestsTo("/user/subscribe").back().body),
                 QStringLiteral("{\"rate_id\":\"rate_start\"}"));
        QTRY_COMPARE(_f.requestCount("/user/service"), serviceBefore + 1);
    }

    void successCallsOnSubscribedOnce() {
        int calls = 0;
        // The callback holds a reference to the local counter, so the answer has to be awaited
        // before the test returns.
        auto* selection = new RateSelection([&calls] { ++calls; });
        _f.show(selection);
        // The plans load first; a click before they are there would have no button to hit.
        QTRY_COMPARE(
            selection->findChildren<QPushButton*>(QStringLiteral("subscribeRateButton")).size(),
            3);
        // This success has a JSON body, while the one in the dialog test is empty: the status
        // decides, not the content.
        _f.server.script("/user/subscribe", script(200, q("{'status':'ok'}")));
        QTest::mouseClick(
            selection->findChildren<QPushButton*>(QStringLiteral("subscribeRateButton")).at(0),
            Qt::LeftButton);
        // Both checks run before the event loop does, so they see the state the click itself left
        // behind.
        QVERIFY(selection->isLoading());
        QVERIFY(selection->findChild<QWidget*>(QStringLiteral("billingProgress")));
        QTRY_VERIFY(!selection->isLoading());
        QCOMPARE(calls, 1);
        // Loading has ended, so the callback has had its chance to run; exactly one call and no
        // error make up a success.
        QVERIFY(!selection->error());
    }

    void unreachableBackendInTheDialog() {
        // Nothing is expected to listen on this loopback port, so the plan request fails at the
        // connection and no scripted reply is involved.
        auto api = std::make_shared<QelApi>(QStringLiteral("http://127.0.0.1:1"));
        _f.show(new QWidget);
        // The wrapper gives the dialog content this api in place of the fixture's.
        auto* content = new QelApiData(api, new RateSelection([] {}));
        QelLauncher::widgetDialog(_f.window.get(), content,
                                  QelText::text(qelTr("billing.subscribe")));
        QWidget* card = QelLauncher::topmost(_f.window.get());
        QVERIFY(card);
        QTRY_VERIFY(card->findChild<QLabel*>(QStringLiteral("billingErrorText")));
        QVERIFY(card->findChild<QLabel*>(QStringLiteral("billingErrorText"))
                    ->text()
                    .startsWith(QStringLiteral("Billing Error: ")));
        // When the plans cannot be loaded the error box stands alone, with no plan left to press.
        QVERIFY(card->findChildren<QWidget*>(QStringLiteral("rateCard")).isEmpty());
        _f.shot("billing_subscribe_unreachable");
    }
};

QTEST_MAIN(TestBillingRates)
#include "tst_billing_rates.moc"
