/*
 * Checks which proxy Qt hands out once QelSystemProxyFactory is installed, asking through the same
 * static query that Qt's network classes use. requests_data fills a table of exclusion lists and
 * URLs, and requests runs once for each row: environment first, then the factory, then the query.
 * noProxyConfigured takes the same path with no proxy given. Both tests work on the process
 * environment and on application-wide proxy settings, so each sets up its own before it asks.
 */
#include "qel_app_utils/network/qel_system_proxy_factory.h"
#include "tests/support/qel_proxy_environment.h"

#include <QNetworkProxy>
#include <QTest>
#include <QUrl>

#include <memory>

// Which requests go through the system's proxy: the system's settings (here https_proxy), with
// no_proxy read as curl reads it, and loopback always direct.
class TestQelSystemProxyFactory : public QObject {
    Q_OBJECT

    static constexpr quint16 kProxyPort = 3128;

private slots:
    void requests_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("direct");
        const auto row = [](const char* name, const char* noProxy, const char* url, bool direct,
                            const char* variable = "no_proxy") {
            QTest::newRow(name) << variable << noProxy << url << direct;
        };
        row("nothing listed", "", "https://api.tarvo.ru", false);
        row("the host", "api.tarvo.ru", "https://api.tarvo.ru", true);
        row("a parent domain", "tarvo.ru", "https://api.tarvo.ru", true);
        row("the domain itself", "tarvo.ru", "https://tarvo.ru", true);
        row("leading dot, the domain", ".tarvo.ru", "https://tarvo.ru", true);
        row("leading dot, a host under it", ".tarvo.ru", "https://api.tarvo.ru", true);
        row("star dot", "*.tarvo.ru", "https://api.tarvo.ru", true);
        // Names match on whole labels: tarvo.ru covers itself and api.tarvo.ru, but not
        // nottarvo.ru, which merely ends in the same letters.
        row("only a suffix of the name", "tarvo.ru", "https://nottarvo.ru", false);
        row("another domain", "example.com", "https://api.tarvo.ru", false);
        row("every host", "*", "https://api.tarvo.ru", true);
        row("a list with spaces", "example.com, tarvo.ru", "https://api.tarvo.ru", true);
        row("case", "TARVO.RU", "https://Api.Tarvo.Ru", true);
        row("trailing dot", "tarvo.ru.", "https://api.tarvo.ru", true);
        row("an address", "192.0.2.7", "https://192.0.2.7/x", true);
        row("another address", "192.0.2.7", "https://192.0.2.8/x", false);
        row("a subnet", "10.0.0.0/8", "https://10.1.2.3", true);
        row("outside the subnet", "10.0.0.0/8", "https://11.1.2.3", false);
        row("an IPv6 address", "2001:db8::1", "https://[2001:db8::1]/", true);
        // The URL names no port, so the https default, 443, is what the entry has to match. With
        // 8443 in the entry, as in "another port", the same kind of URL goes through the proxy.
        row("an IPv6 address and port", "[2001:db8::1]:443", "https://[2001:db8::1]/", true);
        row("an IPv6 subnet", "2001:db8::/32", "https://[2001:db8::5]/", true);
        row("the port given", "api.tarvo.ru:8443", "https://api.tarvo.ru:8443", true);
        row("another port", "api.tarvo.ru:8443", "https://api.tarvo.ru", false);
        row("upper-case variable", "tarvo.ru", "https://api.tarvo.ru", true, "NO_PROXY");
        // The list is empty in the loopback rows, so the direct answer can't come from an entry.
        row("loopback address", "", "https://127.0.0.1:8443", true);
        row("localhost", "", "https://localhost:8443", true);
        row("IPv6 loopback", "", "https://[::1]:8443", true);
    }
    void requests() {
        QFETCH(QString, variable);
        QFETCH(QString, noProxy);
        QFETCH(QString, url);
        QFETCH(bool, direct);
        const QelProxyEnvironment environment(
            QStringLiteral("http://proxy.tarvo.test:%1").arg(kProxyPort), QString());
        // For an empty column the variable is not written at all, which differs from writing an
        // empty list.
        if (!noProxy.isEmpty())
            qputenv(variable.toLatin1(), noProxy.toUtf8());
        QelSystemProxyFactory::install();
        // As a QNetworkAccessManager asks it.
        const QList<QNetworkProxy> proxies =
            QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(url)));
        // QVERIFY leaves the slot on failure, so first() is not reached with an empty list. Qt
        // orders the list by preference, hence the check of its first entry.
        QVERIFY(!proxies.isEmpty());
        const QNetworkProxy& first = proxies.first();
        if (direct) {
            QCOMPARE(first.type(), QNetworkProxy::NoProxy);
        } else {
            QCOMPARE(first.type(), QNetworkProxy::HttpProxy);
            QCOMPARE(first.hostName(), QStringLiteral("proxy.tarvo.test"));
            QCOMPARE(first.port(), kProxyPort);
        }
    }

    // Without a system proxy everything is direct.
    void noProxyConfigured() {
        const QelProxyEnvironment environment{QString(), QString()};
        QelSystemProxyFactory::install();
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(
            QNetworkProxyQuery(QUrl(QStringLiteral("https://api.tarvo.ru"))));
        QVERIFY(!proxies.isEmpty());
        // Direct is expressed as a NoProxy entry, not as an empty list.
        QCOMPARE(proxies.first().type(), QNetworkProxy::NoProxy);
    }
};

QTEST_GUILESS_MAIN(TestQelSystemProxyFactory)
#include "tst_qel_system_proxy_factory.moc"
