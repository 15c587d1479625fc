#include "devserver/dev_server.h"
#include "devserver/oauth_routes.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_gpt_desktop/firebase/qel_firebase_cloud.h"
#include "tests/support/qel_test_wait.h"

#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

// The service-account step against the devserver's OAuth 2.0 token endpoint, which checks
// the RS256 signature with the public key.
class TestQelFirebaseCloud : public QObject {
    Q_OBJECT

    struct KeyPair {
        QString privatePem;
        std::string publicPem;
    };

    static KeyPair generateKey() {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        BIO* priv = BIO_new(BIO_s_mem());
        BIO* pub = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
        PEM_write_bio_PUBKEY(pub, key);
        char* data = nullptr;
        KeyPair pair;
        long n = BIO_get_mem_data(priv, &data);
        pair.privatePem = QString::fromLatin1(data, int(n));
        n = BIO_get_mem_data(pub, &data);
        pair.publicPem.assign(data, size_t(n));
        BIO_free(priv);
        BIO_free(pub);
        EVP_PKEY_free(key);
        return pair;
    }

    QelGoogleAccount::Creds credsWith(const QString& privatePem) const {
        return {{"type", "service_account"},
                {"project_id", "demo-tarvo"},
                {"private_key_id", "0123456789abcdef0123456789abcdef01234567"},
                {"private_key", privatePem},
                {"client_email", "tests@demo-tarvo.iam.gserviceaccount.com"},
                {"client_id", "123456789012345678901"}};
    }

    QString tokenUri() const {
        return QString::fromStdString(_server.baseUrl()) + "/oauth2/token";
    }

    devserver::DevServer _server;
    KeyPair _trusted;

private slots:
    void initTestCase() {
        QVERIFY(_server.start() > 0);
        _trusted = generateKey();
        devserver::trustServiceAccountKey(_trusted.publicPem);
    }
    void init() { _server.clearRequests(); }

    void goodKeyGetsAToken() {
        const auto client = qelWait(QelFirebaseCloud::obtainAuthenticatedClient(
            credsWith(_trusted.privatePem), tokenUri()));
        QVERIFY(client.hasToken());
        QCOMPARE(client.scopes(), QStringList(QelFirebaseCloud::cloudPlatformScope()));
        QVERIFY(client.expiresAt() > QDateTime::currentDateTimeUtc().addSecs(3000));
        QVERIFY(client.authorize(QNetworkRequest())
                    .rawHeader("Authorization")
                    .startsWith("Bearer ya29."));
        const auto requests = _server.requestsTo("/oauth2/token");
        QCOMPARE(requests.size(), size_t(1));
        QVERIFY(requests[0].body.rfind(
                    "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=",
                    0) == 0);
    }

    void demoKeyIsAcceptedByTheDevserver() {
        const QString path = QFINDTESTDATA("../config/demo-service-account.json");
        QVERIFY(!path.isEmpty());
        QelGoogleAccount demo(path);
        const auto client =
            qelWait(QelFirebaseCloud::obtainAuthenticatedClient(demo.creds(), tokenUri()));
        QVERIFY(client.hasToken());
    }

    void refusals_data() {
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<QString>("failure");
        QTest::newRow("no client_email") << "client_email"
                                         << "The service-account key has no \"client_email\"";
        QTest::newRow("no private_key") << "private_key"
                                        << "The service-account key has no \"private_key\"";
        QTest::newRow("no client_id") << "client_id"
                                      << "The service-account key has no \"client_id\"";
    }
    void refusals() {
        QFETCH(QString, dropped);
        QFETCH(QString, failure);
        auto creds = credsWith(_trusted.privatePem);
        creds.remove(dropped);
        QCOMPARE(qelFailureText(QelFirebaseCloud::obtainAuthenticatedClient(creds, tokenUri())),
                 failure);
        QVERIFY(_server.requests().empty()); // refused before any request
    }

    void unreadableKeyFailsBeforeAnyRequest() {
        auto creds = credsWith(QStringLiteral("-----BEGIN PRIVATE KEY-----\nnot a key\n"));
        QCOMPARE(qelFailureText(QelFirebaseCloud::obtainAuthenticatedClient(creds, tokenUri())),
                 QStringLiteral("The service-account private key is not a readable RSA key"));
        QVERIFY(_server.requests().empty());
    }

    void untrustedKeyIsRefusedByTheEndpoint() {
        const auto stranger = generateKey();
        const QString failure = qelFailureText(QelFirebaseCloud::obtainAuthenticatedClient(
            credsWith(stranger.privatePem), tokenUri()));
        QVERIFY2(
            failure.startsWith(QStringLiteral("HTTP 400 invalid_grant: Invalid JWT Signature.")),
            qPrintable(failure));
        QCOMPARE(_server.requestsTo("/oauth2/token").size(), size_t(1));
    }

    void plainHttpOnlyToThisMachine() {
        const QString failure = qelFailureText(QelFirebaseCloud::obtainAuthenticatedClient(
            credsWith(_trusted.privatePem), QStringLiteral("http://example.com/oauth2/token")));
        QVERIFY2(failure.contains(QStringLiteral("must be an HTTPS address")),
                 qPrintable(failure));
    }

    void keyFileIsReadIntoCreds() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("key.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"type":"service_account","client_email":"a@b.c","client_id":"1"})");
        file.close();
        QelGoogleAccount account(path);
        QVERIFY(account.isConfigured());
        QCOMPARE(account.creds().value("client_email"), QStringLiteral("a@b.c"));
        QVERIFY(!account.creds().contains("private_key"));
    }

    void keyFileSetting_data() {
        QTest::addColumn<QString>("keyFile"); // relative to a temporary folder; "" for none
        QTest::addColumn<QString>("failure"); // part of the start-up error; "" for a skip
        QTest::newRow("none configured") << "" << "";
        QTest::newRow("mistyped path") << "absent.json" << "absent.json cannot be read";
        QTest::newRow("a folder") << "." << "cannot be read";
        QTest::newRow("not JSON") << "garbage.json" << "garbage.json is not a JSON object";
    }
    void keyFileSetting() {
        QFETCH(QString, keyFile);
        QFETCH(QString, failure);
        QTemporaryDir dir;
        QFile garbage(dir.filePath(QStringLiteral("garbage.json")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("private_key: -----BEGIN");
        garbage.close();
        QelGoogleAccount account(keyFile.isEmpty() ? QString() : dir.filePath(keyFile));
        // Nothing listens there: a skipped step must not send anything.
        const QString error = qelFailureText(
            QelFirebaseCloud::initialize(account, QStringLiteral("http://127.0.0.1:9/token")));
        if (failure.isEmpty())
            QCOMPARE(error, QString()); // it went through
        else
            QVERIFY2(error.contains(failure), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestQelFirebaseCloud)
#include "tst_qel_firebase_cloud.moc"
