#include "devserver/dev_server.h"
#include "qel_gpt_desktop/api/qel_api.h"
#include "qel_gpt_desktop/api/qel_token_provider.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth_error.h"
#include "qel_open_ai/client/qel_http_failure.h"
#include "qel_open_ai/qel_gpt_api/qel_gpt_api.h"
#include "tests/support/qel_auth_emulator.h"
#include "tests/support/qel_test_tls.h"
#include "tests/support/qel_test_token.h"
#include "tests/support/qel_test_wait.h"

#include <QTest>

#include <map>
#include <memory>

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

} // namespace

// Every production address is HTTPS: the three clients reach a TLS stand-in whose certificate
// a test CA vouches for, and refuse one for another name or from a CA nobody trusts.
class TestHttpsClients : public QObject {
    Q_OBJECT

    QelTestTls _ca{"Tarvo Test CA"};
    QelTestTls _strangerCa{"Stranger CA"};
    std::map<QString, std::unique_ptr<DevServer>> _servers;

    void addServer(const QString& name, const devserver::TlsCredentials& credentials) {
        auto server = std::make_unique<DevServer>(credentials);
        server->streamDelayMs = 0;
        // The identity service's reset e-mail, as the emulator lays out its paths.
        server->post("/identitytoolkit.googleapis.com/v1/accounts:sendOobCode",
                     [](const httplib::Request&, httplib::Response& res) {
                         res.set_content(R"({"kind":"identitytoolkit#GetOobCodeResponse"})",
                                         "application/json");
                     });
        QVERIFY(server->start() > 0);
        _servers[name] = std::move(server);
    }

private slots:
    void initTestCase() {
        // Only the test CA is trusted in this process; nothing in the program was changed.
        _ca.trustOnlyThisCa();
        const std::vector<std::string> local{"IP:127.0.0.1", "DNS:localhost"};
        addServer("trusted", _ca.issue("127.0.0.1", local));
        addServer("another name", _ca.issue("pay.example.test", {"DNS:pay.example.test"}));
        addServer("untrusted CA", _strangerCa.issue("127.0.0.1", local));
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

        QString text;
        QString refusal = QelHttpFailure::insecureConnection();
        if (client == QStringLiteral("billing")) {
            QelApi api(base);
            text = qelFailureText(api.rates());
        } else if (client == QStringLiteral("chat")) {
            text = qelFailureText(chatRequest(base));
        } else {
            text = qelFailureText(identityRequest(base));
            refusal = QelFirebaseAuthError::insecureConnection().description();
        }
        if (accepted) {
            QVERIFY2(text.isEmpty(), qPrintable(text));
            QCOMPARE(stand.requests().size(), size_t(1));
            return;
        }
        QCOMPARE(text, refusal);
        // Refused before anything was sent.
        QCOMPARE(stand.requests().size(), size_t(0));
    }
};

QTEST_MAIN(TestHttpsClients)
#include "tst_https_clients.moc"
