#include "qel_gpt_desktop/firebase/qel_keychain_store.h"
#include "tests/support/qel_log_capture.h"
#include "tests/support/qel_test_wait.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <qt6keychain/keychain.h>

// The system's secure store as a desktop without any secret-service provider has it: a session
// bus of its own (nothing on it keeps secrets, nothing can be started there).
class TestQelKeychainStore : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QProcess _bus;
    QByteArray _savedAddress;
    std::unique_ptr<QelLogCapture> _diag;

private slots:
    void initTestCase() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        QVERIFY2(!daemon.isEmpty(), "dbus-daemon is missing (scripts/setup-deps installs it)");
        // A bus with no service directories: no store is running and none can be activated.
        const QString config = _dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   _dir.path().toUtf8() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        _bus.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
        QVERIFY(_bus.waitForStarted());
        QTRY_VERIFY(_bus.canReadLine());
        const QByteArray address = _bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before anything in this process opens the session bus.
        _savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        _diag = std::make_unique<QelLogCapture>();
        // A desktop with a bus: the store must see that nothing on it keeps secrets.
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase() {
        _bus.terminate();
        _bus.waitForFinished();
        qputenv("DBUS_SESSION_BUS_ADDRESS", _savedAddress);
    }

    // Nothing can be kept, so nothing needs removing: signing out is no failure to report.
    void noProviderKeepsNothingAndRemovesWithoutFailing() {
        QelKeychainStore store(QStringLiteral("TarvoTest"));
        QCOMPARE(qelWait(store.write(QStringLiteral("session"), "secret")), false);
        QCOMPARE(qelWait(store.read(QStringLiteral("session"))), std::nullopt);
        QCOMPARE(qelFailureText(store.remove(QStringLiteral("session"))), QString());
        QVERIFY(QelKeychainStore::noStoreAvailable(QKeychain::OtherError));
        // Said once, by the store, in the diagnostic log.
        const QStringList said = _diag->lines().filter(QStringLiteral("no secure store"));
        QCOMPARE(said.size(), 1);
        QVERIFY(said.first().startsWith(QStringLiteral("QelKeychainStore")));
    }

    // The list of keys that may hold a secret decides whether a read wakes the store at all.
    void readAsksTheStoreOnlyForKeysThatMayHoldASecret_data() {
        QTest::addColumn<QByteArray>("listBefore"); // the file's bytes; "-" no file
        QTest::addColumn<bool>("listUsable");       // the file can be written
        QTest::addColumn<int>("firstAsks");
        QTest::addColumn<int>("secondAsks");
        QTest::newRow("no list yet") << QByteArray("-") << true << 1 << 0;
        QTest::newRow("key listed")
            << QByteArray(R"({"keys":["other","session"]})") << true << 1 << 0;
        QTest::newRow("key not listed") << QByteArray(R"({"keys":["other"]})") << true << 0 << 0;
        QTest::newRow("empty list") << QByteArray(R"({"keys":[]})") << true << 0 << 0;
        QTest::newRow("unreadable list") << QByteArray("{\"keys\"") << true << 1 << 0;
        QTest::newRow("list not a list") << QByteArray(R"({"keys":"session"})") << true << 1 << 0;
        QTest::newRow("list cannot be written") << QByteArray("-") << false << 1 << 1;
    }

    void readAsksTheStoreOnlyForKeysThatMayHoldASecret() {
        QFETCH(QByteArray, listBefore);
        QFETCH(bool, listUsable);
        QFETCH(int, firstAsks);
        QFETCH(int, secondAsks);
        QTemporaryDir dir;
        // A folder that is a file: the list can be neither made nor read.
        if (!listUsable) {
            QFile blocker(dir.filePath(QStringLiteral("blocked")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const QString list = dir.filePath(listUsable ? QStringLiteral("keys/keys.json")
                                                     : QStringLiteral("blocked/keys.json"));
        if (listBefore != "-") {
            QVERIFY(QDir().mkpath(QFileInfo(list).absolutePath()));
            QFile file(list);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(listBefore);
        }
        QelKeychainStore store(QStringLiteral("TarvoTest"), list);
        QCOMPARE(qelWait(store.read(QStringLiteral("session"))), std::nullopt);
        QCOMPARE(store.storeRequests(), firstAsks);
        // The store holds nothing (no provider): the next start need not ask again.
        QCOMPARE(qelWait(store.read(QStringLiteral("session"))), std::nullopt);
        QCOMPARE(store.storeRequests(), firstAsks + secondAsks);
        if (!listUsable)
            return;
        QFile file(list);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray keys = QJsonDocument::fromJson(file.readAll())
                                    .object()
                                    .value(QStringLiteral("keys"))
                                    .toArray();
        QVERIFY(!keys.contains(QStringLiteral("session")));
        // Other keys keep their place on the list.
        QCOMPARE(keys.contains(QStringLiteral("other")), listBefore.contains("other"));
    }

    // Every write reaches the store; what it could not keep is unlisted, so later reads of it
    // ask nothing; removing always asks.
    void writeAndRemoveAlwaysAskTheStore() {
        QTemporaryDir dir;
        const QString list = dir.filePath(QStringLiteral("keys.json"));
        QelKeychainStore store(QStringLiteral("TarvoTest"), list);
        QCOMPARE(qelWait(store.write(QStringLiteral("session"), "secret")), false);
        QCOMPARE(store.storeRequests(), 1);
        QCOMPARE(qelWait(store.read(QStringLiteral("session"))), std::nullopt);
        QCOMPARE(store.storeRequests(), 1);
        QCOMPARE(qelFailureText(store.remove(QStringLiteral("session"))), QString());
        QCOMPARE(store.storeRequests(), 2);
    }
};

QTEST_GUILESS_MAIN(TestQelKeychainStore)
#include "tst_qel_keychain_store.moc"
