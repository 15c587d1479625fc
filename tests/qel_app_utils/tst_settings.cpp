/*
 * Checks how QelSettings turns a JSON file into settings and which files it refuses. The loading
 * tests write kGood, or a variant with one piece of its text replaced, to a temporary folder and
 * pass the path to QelSettings::load. Good input is judged by the loaded fields, bad input by the
 * description of the QelConfigError thrown. Other tests cover the file in the data folder, the
 * default path and the replaceable shared instance.
 */
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_app_utils/utils/qel_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Tests edit this text by searching for exact pieces of it. QByteArray::replace does nothing when
// the piece is absent, so a value changed here must be changed in those searches too, or the
// unedited text would be loaded. The slash ending backendBaseUrl is there to be dropped on load.
const char* kGood = "{\n"
                    "  \"backendBaseUrl\": \"https://api.example.test/\",\n"
                    "  \"webDomain\": \"example.test\",\n"
                    "  \"webAppUrl\": \"https://example.test/app\",\n"
                    "  \"firebase\": {\"apiKey\": \"k\", \"appId\": \"1:2:web:3\",\n"
                    "               \"messagingSenderId\": \"2\", \"projectId\": \"demo-x\"},\n"
                    "  \"serviceAccountKeyFile\": \"keys/sa.json\",\n"
                    "  \"paymentGatewayHost\": \"secure.onpay.ru\",\n"
                    "  \"merchantAccount\": \"shop\"\n"
                    "}\n";

// The QFile closes when the function returns, so the bytes are written out before the caller loads
// the path. The caller must keep the QTemporaryDir alive while it uses the path, since its
// destructor deletes the folder.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data fills a
// table, and the slot of the same name without the ending runs once per row, reading the columns
// with QFETCH.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void goodFile() {
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("settings.json"), kGood);
        const QelSettings s = QelSettings::load(path);
        QCOMPARE(s.backendBaseUrl, QStringLiteral("https://api.example.test"));
        QCOMPARE(s.webDomain, QStringLiteral("example.test"));
        QCOMPARE(s.webAppUrl, QStringLiteral("https://example.test/app"));
        QCOMPARE(s.firebase.apiKey, QStringLiteral("k"));
        QCOMPARE(s.firebase.projectId, QStringLiteral("demo-x"));
        // storageBucket is not in kGood: a missing optional member loads as an empty string
        // instead of failing.
        QCOMPARE(s.firebase.storageBucket, QString());
        // A relative key file lies beside the settings file.
        QCOMPARE(s.serviceAccountKeyFile,
                 QDir(dir.path()).filePath(QStringLiteral("keys/sa.json")));
        // Also absent from kGood, so the loader supplies this address itself.
        QCOMPARE(s.googleTokenUri, QStringLiteral("https://oauth2.googleapis.com/token"));
        QCOMPARE(s.paymentGatewayHost, QStringLiteral("secure.onpay.ru"));
        QCOMPARE(s.merchantAccount, QStringLiteral("shop"));
    }

    // An unset key path must not be joined to the settings folder as a relative one is, or it
    // would come out as the folder itself and look configured.
    void noServiceAccountKeyStaysEmpty() {
        QTemporaryDir dir;
        QByteArray bytes(kGood);
        bytes.replace("keys/sa.json", "");
        const QString path = writeFile(dir, QStringLiteral("settings.json"), bytes);
        QCOMPARE(QelSettings::load(path).serviceAccountKeyFile, QString());
    }

    // A plain-HTTP gateway is a local stand-in on a loopback address; anything else is a
    // host name reached over HTTPS.
    void paymentGateway_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("host"); // empty: the file is refused
        QTest::addColumn<bool>("plainHttp");
        QTest::newRow("host name") << "secure.onpay.ru"
                                   << "secure.onpay.ru" << false;
        QTest::newRow("host and port") << "pay.example.test:8443"
                                       << "pay.example.test:8443" << false;
        QTest::newRow("loopback") << "http://127.0.0.1:8787"
                                  << "127.0.0.1:8787" << true;
        QTest::newRow("loopback, slash") << "http://127.0.0.1:8787/"
                                         << "127.0.0.1:8787" << true;
        QTest::newRow("other loopback") << "http://127.1.2.3"
                                        << "127.1.2.3" << true;
        QTest::newRow("localhost") << "http://localhost:8787"
                                   << "localhost:8787" << true;
        QTest::newRow("IPv6 loopback") << "http://[::1]:8787"
                                       << "[::1]:8787" << true;
        QTest::newRow("private address") << "http://192.168.1.5:8787"
                                         << "" << false;
        QTest::newRow("public host") << "http://secure.onpay.ru"
                                     << "" << false;
        // The name starts with the digits of a loopback address but resolves like any other name,
        // so a prefix comparison would wrongly let it through.
        QTest::newRow("loopback-looking name") << "http://127.0.0.1.example.test"
                                               << "" << false;
        QTest::newRow("user info") << "http://pay@127.0.0.1:8787"
                                   << "" << false;
        QTest::newRow("path") << "http://127.0.0.1:8787/pay"
                              << "" << false;
        QTest::newRow("https scheme") << "https://secure.onpay.ru"
                                      << "" << false;
    }
    void paymentGateway() {
        QFETCH(QString, setting);
        QFETCH(QString, host);
        QFETCH(bool, plainHttp);
        QTemporaryDir dir;
        QByteArray bytes(kGood);
        // The quotes are part of the search, so the whole JSON string is exchanged and no other
        // member is touched.
        bytes.replace("\"secure.onpay.ru\"", "\"" + setting.toUtf8() + "\"");
        const QString path = writeFile(dir, QStringLiteral("settings.json"), bytes);
        if (host.isEmpty()) {
            // The file is loaded twice: this macro proves that the exception is thrown but does
            // not hand it over, so the second load catches it to check that the message names the
            // member.
            QVERIFY_THROWS_EXCEPTION(QelConfigError, QelSettings::load(path));
            try {
                QelSettings::load(path);
            } catch (const QelConfigError& e) {
                QVERIFY2(e.description().contains(QStringLiteral("paymentGatewayHost")),
                         qPrintable(e.description()));
            }
            return;
        }
        const QelSettings s = QelSettings::load(path);
        QCOMPARE(s.paymentGatewayHost, host);
        QCOMPARE(s.paymentGatewayPlainHttp, plainHttp);
    }

    // Every backend request carries the user's token: plain HTTP only to this machine.
    void backendBaseUrl_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("url"); // empty: the file is refused
        QTest::newRow("https host") << "https://api.tarvo.ru"
                                    << "https://api.tarvo.ru";
        // Unlike the gateway host, the result keeps its scheme; only the closing slash goes.
        QTest::newRow("https, slash") << "https://api.tarvo.ru/"
                                      << "https://api.tarvo.ru";
        QTest::newRow("https, port") << "https://api.example.test:8443"
                                     << "https://api.example.test:8443";
        QTest::newRow("loopback http") << "http://127.0.0.1:8787"
                                       << "http://127.0.0.1:8787";
        QTest::newRow("other loopback") << "http://127.0.0.2:8787"
                                        << "http://127.0.0.2:8787";
        QTest::newRow("localhost") << "http://localhost:8787"
                                   << "http://localhost:8787";
        QTest::newRow("IPv6 loopback") << "http://[::1]:8787"
                                       << "http://[::1]:8787";
        QTest::newRow("remote http") << "http://api.tarvo.ru"
                                     << "";
        QTest::newRow("private address") << "http://192.168.1.5:8787"
                                         << "";
        QTest::newRow("everywhere") << "http://0.0.0.0:8787"
                                    << "";
        QTest::newRow("loopback-looking name") << "http://127.0.0.1.example.test"
                                               << "";
        QTest::newRow("another scheme") << "ftp://api.tarvo.ru"
                                        << "";
        QTest::newRow("no scheme") << "api.tarvo.ru"
                                   << "";
        QTest::newRow("user info") << "https://me:pw@api.tarvo.ru"
                                   << "";
        // The base must be a bare origin: a path, a query or user info is refused even over HTTPS.
        QTest::newRow("path") << "https://api.tarvo.ru/v1"
                              << "";
        QTest::newRow("query") << "https://api.tarvo.ru?x=1"
                               << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void backendBaseUrl() {
        QFETCH(QString, setting);
        QFETCH(QString, url);
        QTemporaryDir dir;
        QByteArray bytes(kGood);
        bytes.replace("\"https://api.example.test/\"", "\"" + setting.toUtf8() + "\"");
        const QString path = writeFile(dir, QStringLiteral("settings.json"), bytes);
        if (url.isEmpty()) {
            try {
                QelSettings::load(path);
                // Reached only when load threw nothing; without it an accepted bad address would
                // pass unnoticed.
                QFAIL("the setting was accepted");
            } catch (const QelConfigError& e) {
                QVERIFY2(e.description().contains(QStringLiteral("backendBaseUrl")),
                         qPrintable(e.description()));
            }
            return;
        }
        QCOMPARE(QelSettings::load(path).backendBaseUrl, url);
    }

    // Loads the real settings.json from the data folder, so an edit there that breaks parsing, or
    // leaves a plain-HTTP backend or gateway from local work, fails here.
    void shippedFileLoads() {
        const QelSettings s = QelSettings::load(QelPaths::dataDir() + "/settings.json");
        QVERIFY(s.backendBaseUrl.startsWith(QStringLiteral("https://")));
        QVERIFY(!s.webDomain.isEmpty());
        QVERIFY(!s.paymentGatewayPlainHttp);
    }

    void badFileNamesFileAndProblem_data() {
        QTest::addColumn<QByteArray>("bytes"); // null: no file
        QTest::addColumn<QString>("problem");
        QTest::newRow("missing") << QByteArray() << "cannot be read";
        QTest::newRow("not JSON") << QByteArray("{\"backendBaseUrl\": ") << "JSON parse error";
        QTest::newRow("not an object") << QByteArray("[]") << "settings";
        QByteArray wrongType(kGood);
        // The quotes are replaced as well, giving "merchantAccount": 42, a number that must be
        // refused rather than converted to text.
        wrongType.replace("\"shop\"", "42");
        QTest::newRow("member of the wrong type") << wrongType << "merchantAccount";
        QByteArray noFirebase(kGood);
        noFirebase.replace("\"firebase\"", "\"firebaseX\"");
        QTest::newRow("missing member") << noFirebase << "firebase";
    }

    void badFileNamesFileAndProblem() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        // For a null value the path is only composed and nothing is written, so load meets a file
        // that does not exist.
        const QString path = bytes.isNull()
                                 ? dir.filePath(QStringLiteral("settings.json"))
                                 : writeFile(dir, QStringLiteral("settings.json"), bytes);
        try {
            QelSettings::load(path);
            QFAIL("a bad settings file was accepted");
        } catch (const QelConfigError& e) {
            QVERIFY2(e.description().contains(path), e.what());
            QVERIFY2(e.description().contains(problem), e.what());
        }
    }

    void environmentNamesAnotherFile() {
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("dev.json"), kGood);
        qputenv("TARVO_SETTINGS", path.toUtf8());
        QCOMPARE(QelSettings::defaultPath(), path);
        // The two results differ within one run, so defaultPath has to read the variable at each
        // call. Unsetting it also keeps the override out of later tests.
        qunsetenv("TARVO_SETTINGS");
        QCOMPARE(QelSettings::defaultPath(), QelPaths::dataDir() + "/settings.json");
    }

    // setInstance changes state shared by the whole process and nothing here puts it back. The
    // other tests use load or defaultPath, not instance, so they do not depend on it.
    void instanceCanBeReplaced() {
        QelSettings s;
        s.backendBaseUrl = QStringLiteral("http://127.0.0.1:1");
        QelSettings::setInstance(s);
        QCOMPARE(QelSettings::instance().backendBaseUrl, s.backendBaseUrl);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
