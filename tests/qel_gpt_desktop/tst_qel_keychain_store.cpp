#include "qel_gpt_desktop/firebase/qel_keychain_store.h"
#include "tests/support/qel_log_capture.h"
#include "tests/support/qel_test_wait.h"

#include <QDBusConnection>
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
};

QTEST_GUILESS_MAIN(TestQelKeychainStore)
#include "tst_qel_keychain_store.moc"
