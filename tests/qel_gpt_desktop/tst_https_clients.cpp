#include "devserver/dev_server.h"
#include "qel_app_utils/network/qel_http_failure.h"
#include "qel_app_utils/network/qel_system_proxy_factory.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_desktop/api/qel_api.h"
#include "qel_gpt_desktop/api/qel_token_provider.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth_error.h"
#include "qel_open_ai/qel_gpt_api/qel_gpt_api.h"
#include "tests/support/qel_auth_emulator.h"
#include "tests/support/qel_connect_proxy.h"
#include "tests/support/qel_proxy_environment.h"
#include "tests/support/qel_test_tls.h"
#include "tests/support/qel_test_token.h"
#include "tests/support/qel_test_wait.h"

#include <QTest>

#include <map>
#include <memory>
#include <optional>

using devserver::DevServer;

namespace {

QCoro::Task<std::optional<QString>> tokenTask() {
    co_return std::optional<QString>(qelTestIdToken("tls-user", "tls@example.ru"));
}

// Built outside the coroutine: g++ 12 miscompiles braced lists inside one.
QList<QelSdkMessage> greeting() { return {{"user", "Привет"}}; }

QCoro::Task<bool> chatRequest(QString base) {
    QelGptApi api(QStringLiteral("key-1"), base, {});
    QelChatStream* stream = co_await api.requestStream(greeting());
    stream->cancel();
    co_return true;
}

QCoro::Task<bool> identityRequest(QString base) {
    QelFirebaseOptions options;
    options.apiKey = QStringLiteral("test-api-key");
    options.projectId = QStringLiteral("demo-tarvo");
    QelFirebaseAuth auth(options, std::make_shared<QelMemorySecureStore>());
    auth.setServiceOrigin(QUrl(base));
    co_await auth.sendPasswordResetEmail(QStringLiteral("anna@example.ru"));
    co_return true;
}

// The failure text of one client's request to base ("" when it succeeded).
QString requestOf(const QString& client, const QString& base) {
    if (client == QStringLiteral("billing")) {
        QelApi api(base);
        return qelFailureText(api.rates());
    }
    if (client == QStringLiteral("chat"))
        return qelFailureText(chatRequest(base));
    return qelFailureText(identityRequest(base));
}

} // namespace

// Every production address is HTTPS: the three clients reach a TLS stand-in whose certificate
// a test CA vouches for, and refuse one for another name or from a CA nobody trusts.
class TestHttpsClients : public QObject {
    Q_OBJECT

    QelTestTls _ca{"Tarvo Test CA"};
    QelTestTls _strangerCa{"Stranger CA"};
    std::map<QString, std::unique_ptr<DevServer>> _servers;

    void addServer(const QString& name, const devserver::TlsCredentials& credentials,
                   const std::string& host = "127.0.0.1") {
        auto server = std::make_unique<DevServer>(credentials);
        server->streamDelayMs = 0;
        // The identity service's reset e-mail, as the emulator lays out its paths.
        server->post("/identitytoolkit.googleapis.com/v1/accounts:sendOobCode",
                     [](const httplib::Request&, httplib::Response& res) {
                         res.set_content(R"({"kind":"identitytoolkit#GetOobCodeResponse"})",
                                         "application/json");
                     });
        QVERIFY(server->start(host) > 0);
        _servers[name] = std::move(server);
    }

private slots:
    void initTestCase() {
        QelCatalogue::instance().init(QelPaths::assetRoot()); // failure texts
        // Only the test CA is trusted in this process; nothing in the program was changed.
        _ca.trustOnlyThisCa();
        const std::vector<std::string> local{"IP:127.0.0.1", "DNS:localhost"};
        addServer("trusted", _ca.issue("127.0.0.1", local));
        addServer("another name", _ca.issue("pay.example.test", {"DNS:pay.example.test"}));
        addServer("untrusted CA", _strangerCa.issue("127.0.0.1", local));
        // Reached only through a proxy: the name resolves nowhere.
        addServer("behind a proxy", _ca.issue("backend.tarvo.test", {"DNS:backend.tarvo.test"}));
        QelTokenProvider::set(tokenTask);
    }
    void cleanupTestCase() { QelTokenProvider::reset(); }

    void clients_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("accepted");
        for (const char* client : {"billing", "chat", "identity"}) {
            QTest::addRow("%s, trusted", client) << "trusted" << client << true;
            QTest::addRow("%s, another name", client) << "another name" << client << false;
            QTest::addRow("%s, untrusted CA", client) << "untrusted CA" << client << false;
        }
    }
    void clients() {
        QFETCH(QString, server);
        QFETCH(QString, client);
        QFETCH(bool, accepted);
        DevServer& stand = *_servers.at(server);
        stand.clearRequests();
        const QString base = QString::fromStdString(stand.baseUrl());
        QVERIFY(base.startsWith(QStringLiteral("https://127.0.0.1:")));

        const QString text = requestOf(client, base);
        const QString refusal =
            client == QStringLiteral("identity")
                ? QelFirebaseAuthError::insecureConnection().description()
                : QelHttpFailure::text(QelHttpFailure::Kind::insecureConnection);
        if (accepted) {
            QVERIFY2(text.isEmpty(), qPrintable(text));
            QCOMPARE(stand.requests().size(), size_t(1));
            return;
        }
        QCOMPARE(text, refusal);
        // Refused before anything was sent.
        QCOMPARE(stand.requests().size(), size_t(0));
    }

    // Behind a company proxy that only tunnels: each client's request goes through the system's
    // proxy (https_proxy here), and one to a host that no_proxy lists goes direct.
    // Every client's request goes through the system's proxy. Which hosts no_proxy sends direct
    // is the factory's own table (tst_qel_system_proxy_factory): a direct request here would
    // need an address outside loopback, and tests send nothing beyond this machine's loopback.
    void systemProxy_data() {
        QTest::addColumn<QString>("client");
        for (const char* client : {"billing", "chat", "identity"})
            QTest::addRow("%s", client) << client;
    }
    void systemProxy() {
        QFETCH(QString, client);
        DevServer& behind = *_servers.at("behind a proxy");
        // Every tunnel ends at the stand-in for backend.tarvo.test, whatever was asked for.
        QelConnectProxy proxy(quint16(behind.port()));
        const QelProxyEnvironment environment(proxy.url(), QStringLiteral("example.com"));
        QelSystemProxyFactory::install();
        behind.clearRequests();
        const QString host = QStringLiteral("backend.tarvo.test:%1").arg(behind.port());
        const QString text = requestOf(client, QStringLiteral("https://") + host);
        QVERIFY2(text.isEmpty(), qPrintable(text));
        QCOMPARE(proxy.tunnels(), QStringList{host});
        QCOMPARE(behind.requests().size(), size_t(1));
    }
};

QTEST_MAIN(TestHttpsClients)
#include "tst_https_clients.moc"
