/*
 * Checks the account tab, the subscribe dialog above it and the tab screen around both, against a
 * server whose replies can be scripted, delayed or run through the real route. Most tests queue a
 * service record, show the view, poll until the answer is drawn and then compare labels and
 * request counts. Counts matter because the view reads the account again when the application
 * becomes active and when a dialog closes. The longest test covers a charge whose outcome the
 * client cannot know, where the account has to be read before another plan may be pressed.
 * Resetting the fixture between tests keeps scripts and counts apart.
 */
#include "devserver/billing_state.h"
#include "qel_gpt_desktop/widgets/balance/qel_balance_screen.h"
#include "qel_gpt_desktop/widgets/balance/qel_billing_rates.h"
#include "qel_gpt_desktop/widgets/balance/qel_billing_transactions.h"
#include "qel_gpt_desktop/widgets/balance/qel_locale_date.h"
#include "qel_gpt_desktop/widgets/balance/qel_subscription_view.h"
#include "qel_gpt_desktop/widgets/balance/rate_selection.h"
#include "qel_gpt_desktop/widgets/payments/qel_on_pay_order.h"
#include "tests/support/qel_billing_fixture.h"
#include "tests/support/qel_script_wait.h"
#include "tests/support/qel_shown_text.h"

#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace billing_test;

namespace {

// A service record with the given balance literal and expiry, on a plan with two models.
std::string service(const char* balance, const QDateTime& expireAtUtc) {
    // The Z is plain text in the pattern, so the time must be converted to UTC first; a local time
    // would be sent under the wrong zone.
    const std::string expire =
        expireAtUtc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdString();
    // The balance is pasted in as raw JSON, so a test controls its exact spelling. The second
    // model has no comment key at all, which covers a missing field next to the filled one.
    return q("{'api_key':'k','balance':") + balance +
           q(",'rate':{'uid':'rate_start','name':'Старт','price':290.0,'currency':'руб',"
             "'duration':30,'models':{'a':{'uid':'a','gpt_uid':'gpt-4o-mini','name':'GPT-4o "
             "mini','in_price':0.5,'out_price':0.08,'max_tokens':4096,'comment':'Быстрая'},"
             "'b':{'uid':'b','gpt_uid':'gpt-3.5','name':'GPT-3.5','in_price':0.05,"
             "'out_price':0.15,'max_tokens':16000}}},'created_at':'2024-01-01','expire_at':'") +
           expire + "\"}";
}

// Returns a marker instead of failing on a missing label, so QTRY_COMPARE can keep polling while
// the view is still loading.
QString labelText(const QWidget* root, const char* name) {
    auto* label = root->findChild<QelTextLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

} // namespace

class TestBillingSubscription : public QObject {
    Q_OBJECT

    Fixture _f;

    QelSubscriptionView* showView() { return _f.show(new QelSubscriptionView); }

private slots:
    void initTestCase() { _f.start(); }
    void cleanup() { _f.reset(); }

    void showsTheServiceRecord_data() {
        QTest::addColumn<QByteArray>("balance");
        // The offset is in seconds from the moment the test runs: 86400 is a day ahead and -60 a
        // minute ago, so the rows do not go stale.
        QTest::addColumn<qint64>("expireOffset");
        QTest::addColumn<QString>("balanceText");
        QTest::addColumn<bool>("expired");
        QTest::newRow("whole balance, a day ahead")
            << QByteArray("150.0") << qint64(86400) << QStringLiteral("150.0") << false;
        QTest::newRow("a minute past")
            << QByteArray("12.5") << qint64(-60) << QStringLiteral("12.5") << true;
    }
    void showsTheServiceRecord() {
        QFETCH(QByteArray, balance);
        QFETCH(qint64, expireOffset);
        QFETCH(QString, balanceText);
        QFETCH(bool, expired);
        const QDateTime expireAt = QDateTime::currentDateTimeUtc().addSecs(expireOffset);
        _f.server.script("/user/service", script(200, service(balance.constData(), expireAt)));
        QelSubscriptionView* view = showView();
        // Once the balance is there the record has been drawn, so the checks after this one need
        // no waiting.
        QTRY_COMPARE(labelText(view, "balanceText"), balanceText);

        QCOMPARE(labelText(view, "ratePlanText"), QStringLiteral("Старт"));
        QCOMPARE(labelText(view, "ratePriceText"), QStringLiteral("290.0 руб за 30 дней"));
        // The date of the zone the text was given in (UTC here), in the system's pattern.
        QCOMPARE(labelText(view, "expireAtText"), QelLocaleDate::yMd(expireAt.date()));
        auto* card = view->findChild<QFrame*>(QStringLiteral("subscriptionCard"));
        QVERIFY(card);
        // Expiry shows in three places that must agree: the card's property, its colour and the
        // presence of the subscribe button.
        QCOMPARE(card->property("expired").toBool(), expired);
        QCOMPARE(card->property("qelCardColor").value<QColor>(),
                 expired ? QelTheme::colors().errorContainer : QelTheme::colors().cardColor);
        QCOMPARE(view->findChild<QPushButton*>(QStringLiteral("subscribeButton")) != nullptr,
                 expired);
        // The plan's models, in order, with their cells.
        const QStringList cells = labelTexts(view, QStringLiteral("rateCell"));
        // mid(0, 5) is the first model's row and mid(5) everything after it, so a surplus cell
        // would fail the second comparison.
        QCOMPARE(cells.mid(0, 5), (QStringList{"GPT-4o mini", "0.5", "0.08", "4096", "Быстрая"}));
        // The missing comment becomes an empty fifth cell, which keeps the row complete.
        QCOMPARE(cells.mid(5), (QStringList{"GPT-3.5", "0.05", "0.15", "16000", ""}));
        _f.shot(expired ? "billing_balance_expired" : "billing_balance");
    }

    void failureShowsTheErrorBox() {
        // One failing reply is queued, so the retry further down is answered by the normal route.
        _f.server.script("/user/service", script(500, q("{'detail':'boom'}")));
        QelSubscriptionView* view = showView();
        QTRY_VERIFY(view->findChild<QWidget*>(QStringLiteral("billingErrorText")));
        auto* text = view->findChild<QLabel*>(QStringLiteral("billingErrorText"));
        // The backend's own reason after the prefix.
        QCOMPARE(text->text(), QStringLiteral("Billing Error: boom"));
        _f.shot("billing_balance_error");

        // Resuming the application tries again and shows the record.
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        // The signals are emitted by hand because a test run cannot rely on the window system to
        // change the state. Inactive comes first, so that Active is a real change.
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_VERIFY(view->findChild<QelTextLabel*>(QStringLiteral("balanceText")));
        QVERIFY(!view->findChild<QWidget*>(QStringLiteral("billingError")));
    }

    void backendMarkupInTheErrorShowsAsWritten() {
        // The backend's own reason is shown; as markup it would turn bold and fetch an image.
        const QString markup = QStringLiteral("<b>x</b><img src=probe.png>");
        // The markup holds no double quotes, so it can be placed into the JSON text without
        // escaping.
        _f.server.script("/user/service",
                         script(500, "{\"detail\":\"" + markup.toStdString() + "\"}"));
        QelSubscriptionView* view = showView();
        QLabel* text = nullptr;
        // The macro evaluates its expression again on each poll, so the assignment inside leaves
        // text pointing at the label once it exists.
        QTRY_VERIFY((text = view->findChild<QLabel*>(QStringLiteral("billingErrorText"))));
        QCOMPARE(text->text(), QStringLiteral("Billing Error: ") + markup);
        // text() returns the string that was set even when the label renders it as rich text, so
        // comparing it alone would not notice markup being interpreted.
        QCOMPARE(qelShownText(text), text->text());
    }

    void newestAnswerWins() {
        const QDateTime ahead = QDateTime::currentDateTimeUtc().addDays(3);
        // The counter may already stand above zero, so the wait below is for this value plus the
        // two scripts queued here.
        const int ended = _f.server.scriptsEnded();
        // Scripts are used in the order they are queued: the first request gets 1.0 after 600 ms,
        // the second gets 2.0 at once and overtakes it.
        _f.server.script("/user/service", delayed(600, service("1.0", ahead)));
        _f.server.script("/user/service", script(200, service("2.0", ahead)));
        QelSubscriptionView* view = showView();
        // The first request must have reached the server before the second is sent, or the two
        // could swap answers.
        QTRY_COMPARE(_f.requestCount("/user/service"), size_t(1));
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_COMPARE(labelText(view, "balanceText"), QStringLiteral("2.0"));
        // The older answer arrives later and is dropped.
        QVERIFY(qelScriptsEnded(_f.server, ended + 2));
        QCOMPARE(labelText(view, "balanceText"), QStringLiteral("2.0"));
    }

    void onlyBecomingActiveRefreshes() {
        QelSubscriptionView* view = showView();
        QTRY_VERIFY(view->findChild<QelTextLabel*>(QStringLiteral("balanceText")));
        // The view has already made its first request, so later counts are measured from here.
        const size_t before = _f.requestCount("/user/service");
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        emit qApp->applicationStateChanged(Qt::ApplicationHidden);
        // Gives an unwanted request time to arrive, since its absence cannot be polled for.
        QTest::qWait(50);
        QCOMPARE(_f.requestCount("/user/service"), before);
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_COMPARE(_f.requestCount("/user/service"), before + 1);
        // Active after Active is no change of state, so it must not cause another read.
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        QTest::qWait(50);
        QCOMPARE(_f.requestCount("/user/service"), before + 1);
    }

    void closingTheTopUpDialogRefreshes() {
        QelSubscriptionView* view = showView();
        QTRY_VERIFY(view->findChild<QPushButton*>(QStringLiteral("topUpButton")));
        // Taken before the dialog opens, so the single extra read is the one caused by closing it;
        // no order is created here.
        const size_t before = _f.requestCount("/user/service");
        QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("topUpButton")),
                          Qt::LeftButton);
        QWidget* card = nullptr;
        QTRY_VERIFY((card = QelLauncher::topmost(_f.window.get())));
        QVERIFY(card->findChild<QelOnPayOrder*>());
        QCOMPARE(dialogTitle(card), qelTr("pay.topUp"));
        _f.shot("billing_topup_dialog");
        // A click outside the dialog closes it.
        _f.clickOutsideDialog();
        QTRY_VERIFY(!QelLauncher::topmost(_f.window.get()));
        QTRY_COMPARE(_f.requestCount("/user/service"), before + 1);
    }

    // A subscription whose answer never comes may still have been charged: before the plans
    // can be pressed again the account is read anew, and the dialog says what it holds.
    void subscriptionWithUnknownOutcome_data() {
        // The user column becomes part of the account name, so each row has its own balance and a
        // charge in one row cannot affect the next.
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("failure");
        // How the account reads afterwards: "readable", "unreadable", or "" when it is not read.
        QTest::addColumn<QString>("record");
        QTest::newRow("no answer after the charge") << QByteArray("stalled") << "stall"
                                                    << "readable";
        QTest::newRow("server fault after the charge") << QByteArray("fault") << "fault"
                                                       << "readable";
        QTest::newRow("no answer, the account unreadable") << QByteArray("unreadable") << "stall"
                                                           << "unreadable";
        QTest::newRow("refused") << QByteArray("refused") << "refuse" << QString();
    }
    void subscriptionWithUnknownOutcome() {
        QFETCH(QByteArray, user);
        QFETCH(QString, failure);
        QFETCH(QString, record);
        // An empty record column means a clear refusal. The flag then steers both the scripts
        // queued and the results expected.
        const bool outcomeKnown = record.isEmpty();
        // A demo account of its own with room for a plan: 204.7 plus a paid top-up of 1000.
        const QByteArray userId = "unknown-outcome-" + user;
        _f.signIn(userId);
        devserver::BillingState& state = devserver::billingState(_f.server);
        // The order is created and completed on the server's state directly, so it leaves no HTTP
        // request and needs no payment step. The balance becomes 204.7 + 1000 = 1204.7.
        const auto order = state.createPayOrder(userId.toStdString(), {}, {{"amount", 1000.0}});
        QCOMPARE(order.status, 200);
        QVERIFY(state.completePayOrder(order.body["uid"].get<std::string>()));

        // Both time-outs lie below the 5000 ms of the stalled answer, so the client gives up
        // first, and above the 400 ms of the slow account read, which must still get through.
        auto api = std::make_shared<QelApi>(QString::fromStdString(_f.server.baseUrl()),
                                            std::chrono::milliseconds(3000),
                                            std::chrono::milliseconds(1000));
        const QDateTime yesterday = QDateTime::currentDateTimeUtc().addDays(-1);
        // An expired record is needed to make the tab offer the dialog. Its balance matches the
        // account's, so the tab starts from the true sum.
        _f.server.script("/user/service", script(200, service("1204.7", yesterday)));
        QelSubscriptionView* view = _f.show(new QelSubscriptionView, QSize(900, 700), api);
        QWidget* card = _f.openSubscribeDialog(view);
        QVERIFY(card);
        auto* selection = card->findChild<RateSelection*>();

        devserver::ScriptedResponse answer;
        if (failure == QStringLiteral("refuse")) {
            // The route is not run for a refusal, so the account keeps its 1204.7.
            answer = script(402, q("{'detail':'Недостаточно средств на балансе'}"));
        } else {
            // The backend charges, then answers only after the client's receive time-out, or
            // a gateway in front of it reports a fault.
            if (failure == QStringLiteral("stall")) {
                answer = script(200, q("{'status':'ok'}"));
                answer.headerDelayMs = 5000;
            } else {
                answer = script(502, "");
            }
            // The real route runs before the scripted reply is given, so the account is charged
            // although the client sees a time-out or a 502.
            answer.runRouteFirst = true;
        }
        _f.server.script("/user/subscribe", answer);
        // The account as the backend holds it (or a fault), read slowly enough to look at the
        // dialog meanwhile.
        if (!outcomeKnown) {
            devserver::ScriptedResponse slowRecord = script(500, q("{'detail':'boom'}"));
            // For a readable account the route's own answer takes the place of the 500, and just
            // the delay of the script remains. For the unreadable one the 500 goes out as written.
            slowRecord.routeAnswers = record == QStringLiteral("readable");
            slowRecord.headerDelayMs = 400;
            _f.server.script("/user/service", slowRecord);
        }
        // With the list emptied, the counts below are plain totals for this click and what follows
        // from it.
        _f.server.clearRequests();
        QTest::mouseClick(
            card->findChildren<QPushButton*>(QStringLiteral("subscribeRateButton")).at(0),
            Qt::LeftButton);
        QVERIFY(selection->isLoading());

        // The longer limit is needed because the client may first have to sit out its own time-out
        // before it turns to the account.
        if (!outcomeKnown) {
            // While the account is read again, no plan can be pressed.
            QTRY_COMPARE_WITH_TIMEOUT(_f.requestCount("/user/service"), size_t(1), 10000);
            QVERIFY(selection->isLoading());
            QVERIFY(
                card->findChildren<QPushButton*>(QStringLiteral("subscribeRateButton")).isEmpty());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!selection->isLoading(), 10000);
        QTRY_COMPARE(
            card->findChildren<QPushButton*>(QStringLiteral("subscribeRateButton")).size(), 3);
        // A request with an unknown outcome must not be repeated automatically, since a second one
        // could charge the account twice.
        QCOMPARE(_f.requestCount("/user/subscribe"), size_t(1));
        QCOMPARE(QelLauncher::topmost(_f.window.get()), card);
        QVERIFY(selection->error().has_value());
        QCOMPARE(labelTexts(card, QStringLiteral("rateSelectionError")),
                 QStringList{*selection->error()});

        if (outcomeKnown) {
            // A clear refusal: nothing was charged, its reason is all there is to say.
            QCOMPARE(*selection->error(), QStringLiteral("Недостаточно средств на балансе"));
            // A refusal leaves nothing in doubt, so the account is not read and the selection
            // holds no record.
            QCOMPARE(_f.requestCount("/user/service"), size_t(0));
            QVERIFY(!selection->service());
        } else if (record == QStringLiteral("unreadable")) {
            // Nothing to show but that the account must be looked at before trying again.
            QCOMPARE(*selection->error(), qelTr("billing.subscribeOutcomeUnknown") +
                                              QStringLiteral(" ") +
                                              qelTr("billing.stateNotLoaded"));
            QVERIFY(!selection->service());
            // No new record was obtained, so the tab keeps the sum it had, although the account
            // has in fact been charged.
            QCOMPARE(labelText(view, "balanceText"), QStringLiteral("1204.7"));
        } else {
            // The charge went through: the dialog says so in the account's own terms.
            QVERIFY(selection->service().has_value());
            // The reference points into the record held by the selection, so it is used just while
            // the dialog is still open.
            const UserApiService& now = *selection->service();
            // The first plan costs 290, so 1204.7 - 290 = 914.7 shows that it was charged exactly
            // once.
            QCOMPARE(now.balance(), 914.7);
            QCOMPARE(now.rate().name(), QStringLiteral("Старт"));
            QVERIFY(!now.isExpired());
            QCOMPARE(*selection->error(),
                     qelTr("billing.subscribeOutcomeUnknown") + QStringLiteral(" ") +
                         qelTr("billing.stateActive")
                             .arg(QStringLiteral("914.7"), QStringLiteral("Старт"),
                                  QelLocaleDate::yMd(now.expireAt().date())));
            _f.shot("billing_subscribe_outcome_unknown");
            // The tab beneath agrees at once.
            QCOMPARE(labelText(view, "balanceText"), QStringLiteral("914.7"));
            QVERIFY(!view->findChild<QPushButton*>(QStringLiteral("subscribeButton")));
        }

        // Closing the dialog shows the account as the backend holds it on the tab as well.
        const size_t before = _f.requestCount("/user/service");
        _f.clickOutsideDialog();
        QTRY_VERIFY(!QelLauncher::topmost(_f.window.get()));
        QTRY_COMPARE(_f.requestCount("/user/service"), before + 1);
        // The slow script has been used up, so the real route answers. The row that could not read
        // the account before now shows 914.7 too, because its charge went through; the refused one
        // still has 1204.7.
        QTRY_COMPARE(labelText(view, "balanceText"),
                     outcomeKnown ? QStringLiteral("1204.7") : QStringLiteral("914.7"));
        // Closing the dialog must not send the subscription again either.
        QCOMPARE(_f.requestCount("/user/subscribe"), size_t(1));
    }

    void localeDatePattern_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        // The 31st cannot be taken for a month, so a swapped order would show. The Russian pattern
        // pads the month to 01, the American one writes a bare 1.
        QTest::newRow("ru") << QStringLiteral("ru_RU") << QStringLiteral("31.01.2025");
        QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral("1/31/2025");
    }
    void localeDatePattern() {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        // The locale is passed in by name, so the result does not depend on the system the test
        // runs on.
        QCOMPARE(QelLocaleDate::yMd(QDate(2025, 1, 31), locale), text);
    }

    void tabsBuildTheirContentWhenShown() {
        QelBalanceScreen* screen = _f.show(new QelBalanceScreen);
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("qelTitleBarTitle"))->text(),
                 qelTr("billing.title"));
        const QStringList keys{"billing.balance", "billing.details", "billing.ratesInfo"};
        // The buttons are named by position, so the order of the keys above also fixes the order
        // of the tabs.
        for (int i = 0; i < 3; ++i) {
            auto* tab = screen->findChild<QToolButton*>(QStringLiteral("billingTab%1").arg(i));
            QVERIFY(tab);
            QCOMPARE(tab->text(), qelTr(keys[i]));
            QCOMPARE(tab->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        }
        QVERIFY(qobject_cast<QelSubscriptionView*>(screen->tabContent()));
        QTRY_VERIFY(screen->findChild<QelTextLabel*>(QStringLiteral("balanceText")));
        _f.shot("billing_tab_balance");
        // The shown tab has read the account once; this is the base for the count of two at the
        // end.
        QCOMPARE(_f.requestCount("/user/service"), size_t(1));

        // Held in a QPointer so that the removal of the old content can be checked without
        // touching a dead widget.
        QPointer<QWidget> first = screen->tabContent();
        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("billingTab1")),
                          Qt::LeftButton);
        QCOMPARE(screen->currentTab(), 1);
        // The old content is deleted within the click, not merely hidden or deleted later, so the
        // pointer is null without a wait.
        QVERIFY(!first);
        QVERIFY(qobject_cast<QelBillingTransactions*>(screen->tabContent()));
        QTRY_VERIFY(screen->findChild<QWidget*>(QStringLiteral("transactionEntry")));
        _f.shot("billing_tab_details");

        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("billingTab2")),
                          Qt::LeftButton);
        QVERIFY(qobject_cast<QelBillingRates*>(screen->tabContent()));
        QTRY_VERIFY(screen->findChild<QWidget*>(QStringLiteral("rateInfoCard")));
        _f.shot("billing_tab_rates");

        // Coming back to the first tab asks for the service record again.
        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("billingTab0")),
                          Qt::LeftButton);
        // The view was destroyed when its tab was left, so coming back builds a new one, which has
        // to load the record itself.
        QTRY_COMPARE(_f.requestCount("/user/service"), size_t(2));
        QTRY_VERIFY(screen->findChild<QelTextLabel*>(QStringLiteral("balanceText")));
    }
};

QTEST_MAIN(TestBillingSubscription)
#include "tst_billing_subscription.moc"
