#include "qel_app_utils/utils/qel_settings.h"
#include "qel_gpt_desktop/widgets/payments/qel_on_pay_order.h"
#include "qel_gpt_desktop/widgets/payments/qel_payment_url.h"
#include "tests/support/qel_billing_fixture.h"
#include "tests/support/qel_url_catcher.h"

#include <QDesktopServices>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

using namespace billing_test;

namespace {

// The page as headless Chromium renders it: the DOM after loading, or "" when it could not run.
QString renderedDom(const QString& address, QString* problem) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        *problem = QStringLiteral("chromium is not installed (scripts/setup-deps installs it)");
        return {};
    }
    QTemporaryDir profile;
    QProcess browser;
    browser.setProgram(chromium);
    browser.setArguments({"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                          "--no-first-run", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync",
                          "--user-data-dir=" + profile.path(), "--dump-dom", address});
    browser.start();
    // A guard against a hung browser, not a measure of speed.
    if (!browser.waitForFinished(90000) || browser.exitCode() != 0) {
        browser.kill();
        browser.waitForFinished();
        *problem = QStringLiteral("chromium failed: ") +
                   QString::fromLocal8Bit(browser.readAllStandardError().right(2000));
        return {};
    }
    return QString::fromUtf8(browser.readAllStandardOutput());
}

// The text of the element with this id, as rendered.
QString elementText(const QString& dom, const QString& id) {
    const QRegularExpression element(QStringLiteral("<[a-z0-9]+ id=\"%1\"[^>]*>([^<]*)<").arg(id));
    const QRegularExpressionMatch match = element.match(dom);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("<no #%1>").arg(id);
}

} // namespace

// The payment page of an order in a real browser: the exact address the program opens,
// rendered by headless Chromium, then its pay form submitted as the browser posts it.
class TestPaymentPage : public QObject {
    Q_OBJECT

    Fixture _f;
    QelUrlCatcher _catcher;

    // Posts the page's form with its fields, as a browser does; the status and the page.
    std::pair<int, QString> submit(const QString& dom) {
        const QRegularExpression form(
            QStringLiteral("<form id=\"payForm\" method=\"post\" action=\"([^\"]+)\">"));
        const QRegularExpression input(
            QStringLiteral("<input type=\"hidden\" name=\"([a-z_]+)\" value=\"([^\"]*)\">"));
        const QRegularExpressionMatch action = form.match(dom);
        if (!action.hasMatch())
            return {-1, QStringLiteral("<no form>")};
        QStringList fields;
        for (auto it = input.globalMatch(dom); it.hasNext();) {
            const QRegularExpressionMatch field = it.next();
            fields.append(field.captured(1) + QLatin1Char('=') +
                          QString::fromLatin1(QUrl::toPercentEncoding(field.captured(2))));
        }
        httplib::Client http(_f.server.baseUrl());
        auto res = http.Post(action.captured(1).toStdString(), fields.join('&').toStdString(),
                             "application/x-www-form-urlencoded");
        return {res ? res->status : -1, res ? QString::fromStdString(res->body) : QString()};
    }

private slots:
    void initTestCase() {
        _f.start();
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &_catcher, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

    void payingTheOrderInTheBrowser() {
        // A local gateway, as the demo settings name it; a payer with a Cyrillic address.
        QelSettings settings;
        settings.paymentGatewayHost = QStringLiteral("127.0.0.1:%1").arg(_f.server.port());
        settings.paymentGatewayPlainHttp = true;
        settings.merchantAccount = QStringLiteral("tarvo-demo");
        QelSettings::setInstance(settings);
        _f.signIn("анна.петрова");
        const double before = qelWait(_f.api->userService()).balance();

        auto* view = _f.show(new QelOnPayOrder, QSize(600, 500));
        QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("createBillButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(view->payOrder().has_value());
        QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("goToPaymentButton")),
                          Qt::LeftButton);
        QCOMPARE(_catcher.opened.size(), 1);
        const QString address = QString::fromLatin1(_catcher.opened[0].toEncoded());
        QCOMPARE(address, QelPaymentUrl::of(*view->payOrder(), settings.paymentGatewayHost,
                                            settings.merchantAccount, true));
        QVERIFY2(address.contains(QStringLiteral("&user_email=%D0%B0%D0%BD%D0%BD%D0%B0.")),
                 qPrintable(address));

        QString problem;
        const QString dom = renderedDom(address, &problem);
        QVERIFY2(!dom.isEmpty(), qPrintable(problem));
        QCOMPARE(elementText(dom, QStringLiteral("amount")), QStringLiteral("200.0 RUB"));
        QCOMPARE(elementText(dom, QStringLiteral("note")),
                 QStringLiteral("Пополнение счета ВелGpt на 200.0 руб"));
        QCOMPARE(elementText(dom, QStringLiteral("email")),
                 QStringLiteral("анна.петрова@example.ru"));
        QCOMPARE(elementText(dom, QStringLiteral("order")), view->payOrder()->uid());

        const auto [status, paid] = submit(dom);
        QCOMPARE(status, 200);
        QCOMPARE(elementText(paid, QStringLiteral("status")), QStringLiteral("Оплачено"));
        QCOMPARE(qelWait(_f.api->userService()).balance(), before + 200.0);

        // The same form again (a second click, a reload): nothing more is credited.
        const auto [again, page] = submit(dom);
        QCOMPARE(again, 409);
        QVERIFY2(page.contains(QStringLiteral("Заказ уже оплачен")), qPrintable(page));
        QCOMPARE(qelWait(_f.api->userService()).balance(), before + 200.0);
    }
};

QTEST_MAIN(TestPaymentPage)
#include "tst_payment_page.moc"
