/*
 * Drives the top-up form from a typed amount to an opened payment page. A click sends an order to
 * the fixture's local server; once the order arrives the form gives way to a payment step, whose
 * button builds the address and opens it. An https handler catches that address, so no browser
 * starts. The settings and handler from initTestCase are process-wide and shared by the tests,
 * while cleanup resets the fixture and the list of caught addresses between them. Scripted replies
 * have to be queued before the click that will consume them. The address builder and the amount
 * reader are also tested directly, without a window.
 */
#include "qel_app_utils/ui/components/qel_text.h"
#include "qel_app_utils/utils/qel_settings.h"
#include "qel_gpt_desktop/api/api_pay_order.h"
#include "qel_gpt_desktop/widgets/payments/qel_on_pay_order.h"
#include "qel_gpt_desktop/widgets/payments/qel_payment_url.h"
#include "tests/support/qel_billing_fixture.h"
#include "tests/support/qel_url_catcher.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

using namespace billing_test;

class TestBillingPayment : public QObject {
    Q_OBJECT

    Fixture _f;
    QelUrlCatcher _catcher;

    // Looks the field up on each call instead of keeping a pointer, because the payment step
    // removes it. A null result is how a test sees that the form is gone.
    QLineEdit* field(QWidget* view) {
        return view->findChild<QLineEdit*>(QStringLiteral("amountField"));
    }
    QPushButton* button(QWidget* view, const char* name) {
        return view->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Returns the newest order body as the server received it. The placeholder text makes a
    // comparison fail readably when nothing was sent, where back() on an empty list would be
    // undefined.
    std::string lastPayOrderBody() const {
        const auto requests = _f.server.requestsTo("/user/create_pay_order");
        return requests.empty() ? std::string("<none>") : requests.back().body;
    }

private slots:
    void initTestCase() {
        _f.start();
        QelSettings settings;
        settings.paymentGatewayHost = QStringLiteral("secure.onpay.ru");
        settings.merchantAccount = QStringLiteral("tarvo_shop");
        QelSettings::setInstance(settings);
        // Qt calls the handler by slot name and does not own it, so the catcher must outlive the
        // registration; cleanupTestCase removes it before the member is destroyed.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &_catcher, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    // Qt Test runs this after each data row too, so a row never sees addresses caught by the one
    // before it.
    void cleanup() {
        _f.reset();
        _catcher.opened.clear();
    }

    void paymentAddress() {
        const QString address = QelPaymentUrl::of(
            ApiPayOrder(QStringLiteral("ord_1"), QStringLiteral("anna+pay@example.ru"), 350),
            QStringLiteral("secure.onpay.ru"), QStringLiteral("tarvo_shop"));
        // The whole string is compared, which pins the order of the parameters as well as their
        // encoding: a plus in the e-mail becomes %2B, a space in the note becomes a plus, and 350
        // is written as 350.0.
        QCOMPARE(address,
                 QStringLiteral("https://secure.onpay.ru/pay/tarvo_shop?price_final=true"
                                "&user_email=anna%2Bpay%40example.ru&pay_mode=fix&pay_for=ord_1"
                                "&price=350.0&currency=RUB&note=%D0%9F%D0%BE%D0%BF%D0%BE%D0%BB"
                                "%D0%BD%D0%B5%D0%BD%D0%B8%D0%B5+%D1%81%D1%87%D0%B5%D1%82%D0%B0"
                                "+%D0%92%D0%B5%D0%BBGpt+%D0%BD%D0%B0+350.0+%D1%80%D1%83%D0%B1"));
        // Decoded, the note reads as written.
        const QUrlQuery query(QUrl(address).query().replace(QLatin1Char('+'), "%20"));
        // QUrlQuery does not read a plus as a space, hence the swap to %20 before decoding.
        QCOMPARE(query.queryItemValue(QStringLiteral("note"), QUrl::FullyDecoded),
                 QStringLiteral("Пополнение счета ВелGpt на 350.0 руб"));
        // The plus of the e-mail survives that swap because it is still %2B at that point.
        QCOMPARE(query.queryItemValue(QStringLiteral("user_email"), QUrl::FullyDecoded),
                 QStringLiteral("anna+pay@example.ru"));
        // An empty value leaves the name alone.
        QVERIFY(QelPaymentUrl::of(ApiPayOrder(QStringLiteral("u"), QString(), 1.5),
                                  QStringLiteral("h"), QStringLiteral("m"))
                    .contains(QStringLiteral("&user_email&pay_mode=fix")));
    }

    // In the rows marked invalid the value column is filler; the test does not compare it.
    void amountReading_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("value");
        QTest::newRow("200") << "200" << true << 200.0;
        QTest::newRow("1e3") << "1e3" << true << 1000.0;
        // Surrounding blanks are ignored and a minus is accepted. The reader judges the form of
        // the number, not whether the sum makes sense.
        QTest::newRow("blanks and sign") << " -5.25 " << true << -5.25;
        QTest::newRow("point first") << ".5" << true << 0.5;
        QTest::newRow("point last") << "5." << true << 5.0;
        QTest::newRow("exponent sign") << "+2.5E-1" << true << 0.25;
        // A comma is refused rather than read as a decimal separator, so "200,50" becomes neither
        // 200 nor 200.5.
        QTest::newRow("comma") << "200,50" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("word") << "abc" << false << 0.0;
        QTest::newRow("lone point") << "." << false << 0.0;
        QTest::newRow("infinity") << "-Infinity" << true << -qInf();
    }
    void amountReading() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(double, value);
        const auto read = QelOnPayOrder::readAmount(text);
        QCOMPARE(read.has_value(), valid);
        // An invalid text gives an empty optional, which must not be dereferenced.
        if (valid)
            QCOMPARE(*read, value);
        // NaN stands apart from the table because it is not equal to itself under ==; isnan is the
        // clear way to recognise it.
        QVERIFY(QelOnPayOrder::readAmount(QStringLiteral("NaN")).has_value());
        QVERIFY(std::isnan(*QelOnPayOrder::readAmount(QStringLiteral("NaN"))));
    }

    void formCreatesTheOrderAndOpensThePage() {
        auto* view = _f.show(new QelOnPayOrder, QSize(600, 500));
        // The form starts with 200 filled in, so a test that clicks straight away orders that
        // amount.
        QCOMPARE(field(view)->text(), QStringLiteral("200"));
        QCOMPARE(field(view)->placeholderText(), qelTr("Сумма"));
        QCOMPARE(view->findChild<QLabel*>(QStringLiteral("amountUnit"))->text(),
                 QStringLiteral("Руб"));
        _f.shot("billing_topup_form");
        QTest::mouseClick(button(view, "createBillButton"), Qt::LeftButton);
        // The loading state is set within the click itself, before the event loop can deliver a
        // reply, so it is checked without waiting. The disabled button keeps a second click from
        // creating a second order.
        QVERIFY(view->isLoading());
        QVERIFY(!button(view, "createBillButton")->isEnabled());
        QTRY_VERIFY(view->payOrder().has_value());
        QVERIFY(!view->isLoading());
        // The amount goes out as a JSON number with a decimal part: the text 200 becomes 200.0.
        QCOMPARE(lastPayOrderBody(),
                 std::string(R"({"amount":200.0,"gateway":"onpay","platform":"windows"})"));
        QVERIFY(button(view, "goToPaymentButton"));
        QVERIFY(!field(view));
        _f.shot("billing_topup_payment_step");

        // A registered handler is called directly by QDesktopServices, so the address is already
        // recorded when the click returns.
        QTest::mouseClick(button(view, "goToPaymentButton"), Qt::LeftButton);
        QCOMPARE(_catcher.opened.size(), 1);
        // toEncoded keeps the percent escapes, which the builder's string also contains; a decoded
        // form would not match it.
        const QString opened = QString::fromLatin1(_catcher.opened[0].toEncoded());
        QCOMPARE(opened, QelPaymentUrl::of(*view->payOrder(), QStringLiteral("secure.onpay.ru"),
                                           QStringLiteral("tarvo_shop")));
        // The expected address above comes from the same builder the view may use, so the price
        // and the order's uid are also checked as plain fragments.
        QVERIFY(opened.contains(QStringLiteral("&price=200.0&")));
        QVERIFY(opened.contains(QStringLiteral("pay_for=") + view->payOrder()->uid()));
    }

    void invalidAmountsStayInTheForm_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("comma") << "200,50";
        QTest::newRow("empty") << "";
    }
    void invalidAmountsStayInTheForm() {
        QFETCH(QString, text);
        auto* view = _f.show(new QelOnPayOrder);
        // The prefilled 200 has to go first, or the typed text would be appended to it. For the
        // empty row no key is pressed, so clearing alone must bring up the message.
        field(view)->clear();
        QTest::keyClicks(field(view), text);
        auto* message = view->findChild<QLabel*>(QStringLiteral("amountMessage"));
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), qelTr("required"));
        QTest::mouseClick(button(view, "createBillButton"), Qt::LeftButton);
        // A request that must not happen cannot be polled for; the pause gives a wrongly sent one
        // time to reach the server before the count is read.
        QTest::qWait(100);
        QCOMPARE(_f.requestCount("/user/create_pay_order"), size_t(0));
        QVERIFY(!view->isLoading());
        // One picture is enough for both rows, and a single name would be written twice otherwise.
        if (text == QStringLiteral("200,50"))
            _f.shot("billing_topup_invalid");
    }

    void refusedOrderShowsTheErrorAboveTheForm() {
        auto* view = _f.show(new QelOnPayOrder);
        // -5 reads as a valid number, so the form lets it through and the refusal has to come from
        // the server.
        field(view)->setText(QStringLiteral("-5"));
        QTest::mouseClick(button(view, "createBillButton"), Qt::LeftButton);
        // The sum goes out as typed; the backend decides (and refuses).
        QTRY_VERIFY(view->error().has_value());
        QCOMPARE(lastPayOrderBody(),
                 std::string(R"({"amount":-5.0,"gateway":"onpay","platform":"windows"})"));
        QVERIFY(!view->payOrder());
        QCOMPARE(labelTexts(view, QStringLiteral("payOrderError")), QStringList{*view->error()});
        // The backend's own reason, not a status line.
        QCOMPARE(*view->error(), QStringLiteral("Сумма должна быть от 0.01 до 10000000.00 руб"));
        // The typed sum stays and the button works again, so the user can correct the amount
        // without starting over.
        QCOMPARE(field(view)->text(), QStringLiteral("-5"));
        QVERIFY(button(view, "createBillButton")->isEnabled());
        _f.shot("billing_topup_refused");
    }

    void aFailedOrderIsForgottenOnceARetrySucceeds() {
        // The script answers one request; the retry below finds none queued and reaches the normal
        // route.
        _f.server.script("/user/create_pay_order", script(503, q("{'detail':'Шлюз недоступен'}")));
        auto* view = _f.show(new QelOnPayOrder);
        QTest::mouseClick(button(view, "createBillButton"), Qt::LeftButton);
        QTRY_VERIFY(view->error().has_value());
        QCOMPARE(labelTexts(view, QStringLiteral("payOrderError")),
                 QStringList{QStringLiteral("Шлюз недоступен")});

        // The retry gets the demo backend's order: the payment step, with no failure under it.
        QTest::mouseClick(button(view, "createBillButton"), Qt::LeftButton);
        QTRY_VERIFY(view->payOrder().has_value());
        QTRY_VERIFY(!view->isLoading());
        QVERIFY(button(view, "goToPaymentButton"));
        QVERIFY(!view->error().has_value());
        // The form and the payment step show errors under different label names, so both are
        // checked for a leftover.
        QVERIFY(labelTexts(view, QStringLiteral("paymentError")).isEmpty());
        QVERIFY(labelTexts(view, QStringLiteral("payOrderError")).isEmpty());
        _f.shot("billing_topup_retry_succeeded");
    }

    // A long reason wraps onto as many lines as it needs instead of being cut to one.
    void longErrorsWrap() {
        const QString reason = QStringLiteral(
            "Платёжный шлюз временно недоступен: идут плановые работы, пополнение снова "
            "заработает через полчаса. Баланс не изменился, повторите попытку позже.");
        // The JSON is joined by hand, which works because the reason holds no double quotes or
        // backslashes.
        _f.server.script("/user/create_pay_order",
                         script(503, "{\"detail\":\"" + reason.toStdString() + "\"}"));
        auto* view = _f.show(new QelOnPayOrder, QSize(600, 500));
        QTest::mouseClick(button(view, "createBillButton"), Qt::LeftButton);
        QTRY_VERIFY(view->error().has_value());
        QCOMPARE(*view->error(), reason);
        auto* label = view->findChild<QelTextLabel*>(QStringLiteral("payOrderError"));
        QVERIFY(label);
        // Wrapping depends on the width, which is not known until the layout has run.
        QTRY_VERIFY(label->width() > 0);
        QVERIFY(label->visibleLineCount(label->width()) > 1);
        QVERIFY(!label->isTruncated(label->width()));
        _f.shot("billing_topup_long_error");
    }

    void launchFailureIsReported() {
        // With the handler gone and a space in the host, the address is not a valid URL and cannot
        // be opened.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QelSettings settings = QelSettings::instance();
        settings.paymentGatewayHost = QStringLiteral("bad host");
        QelSettings::setInstance(settings);
        auto* view = _f.show(new QelOnPayOrder);
        QTest::mouseClick(button(view, "createBillButton"), Qt::LeftButton);
        // Creating the order does not depend on the gateway host; the bad value matters first when
        // the page is opened.
        QTRY_VERIFY(view->payOrder().has_value());
        QTest::mouseClick(button(view, "goToPaymentButton"), Qt::LeftButton);
        QVERIFY(view->error().has_value());
        QVERIFY(
            view->error()->startsWith(QStringLiteral("Could not launch https://bad host/pay/")));
        // The payment step stays and says so, the whole address readable.
        QVERIFY(button(view, "goToPaymentButton"));
        QCOMPARE(labelTexts(view, QStringLiteral("paymentError")), QStringList{*view->error()});
        auto* label = view->findChild<QelTextLabel*>(QStringLiteral("paymentError"));
        QTRY_VERIFY(label->width() > 0);
        QVERIFY(!label->isTruncated(label->width()));
        _f.shot("billing_topup_launch_failed");

        // Once the browser opens, the old failure is gone.
        settings.paymentGatewayHost = QStringLiteral("secure.onpay.ru");
        // The view is not rebuilt, so the new host must be picked up at the click. These lines
        // also put back the host and handler that initTestCase set up for the class.
        QelSettings::setInstance(settings);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &_catcher, "open");
        QTest::mouseClick(button(view, "goToPaymentButton"), Qt::LeftButton);
        QCOMPARE(_catcher.opened.size(), 1);
        QVERIFY(!view->error().has_value());
        QVERIFY(labelTexts(view, QStringLiteral("paymentError")).isEmpty());
    }

    void aNewDialogStartsWithTheForm() {
        // The dialog needs a shown window to sit on; the plain widget is just its background.
        _f.show(new QWidget);
        auto open = [&] {
            auto task = QelLauncher::widgetDialog(_f.window.get(),
                                                  new QelApiData(_f.api, new QelOnPayOrder),
                                                  QelText::text(qelTr("pay.topUp")));
            Q_UNUSED(task);
            return QelLauncher::topmost(_f.window.get())->findChild<QelOnPayOrder*>();
        };
        QelOnPayOrder* first = open();
        QTest::mouseClick(button(first, "createBillButton"), Qt::LeftButton);
        QTRY_VERIFY(first->payOrder().has_value());
        _f.shot("billing_topup_dialog_payment");
        // QPointer turns null when the widget is destroyed, so this waits for real deletion and
        // not merely for the dialog to be hidden.
        QPointer<QelOnPayOrder> gone(first);
        QelLauncher::closeTopmost(_f.window.get());
        QTRY_VERIFY(!gone);
        // The order lives in the widget, so a new dialog starts at the form with 200 instead of
        // resuming the earlier payment step.
        QelOnPayOrder* second = open();
        QVERIFY(!second->payOrder());
        QCOMPARE(field(second)->text(), QStringLiteral("200"));
    }
};

// The test class is declared in a source file, so its moc output must be included below; without
// it the Q_OBJECT members would be missing at link time.
QTEST_MAIN(TestBillingPayment)
#include "tst_billing_payment.moc"
