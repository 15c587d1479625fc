#include "qel_gpt_desktop/firebase/qel_keychain_store.h"

#include "qel_app_utils/utils/qel_log.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

#if defined(Q_OS_LINUX) && defined(QT_DBUS_LIB)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#endif

namespace {

#if defined(Q_OS_LINUX) && defined(QT_DBUS_LIB)
// The bus names of the stores QtKeychain talks to: the Secret Service (GNOME Keyring,
// KeePassXC, ...) and KWallet.
bool secretKeeperOnBus(QDBusConnectionInterface* bus) {
    static const QStringList names = {
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
        QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};
    const QDBusReply<QStringList> activatable = bus->activatableServiceNames();
    for (const QString& name : names)
        if (bus->isServiceRegistered(name).value() ||
            (activatable.isValid() && activatable.value().contains(name)))
            return true;
    return false;
}
#endif

} // namespace

QelKeychainStore::QelKeychainStore(QString service) : _service(std::move(service)) {}

bool QelKeychainStore::noStoreAvailable(int keychainError) {
    if (keychainError == QKeychain::NoBackendAvailable)
        return true;
#if defined(Q_OS_LINUX) && defined(QT_DBUS_LIB)
    // QtKeychain reports a missing store only as an unknown error here.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return true;
    return !secretKeeperOnBus(bus.interface());
#else
    return false;
#endif
}

QCoro::Task<int> QelKeychainStore::_run(QKeychain::Job* job, const char* operation) {
    job->setAutoDelete(false);
    // Never QtKeychain's plain-text fallback.
    job->setInsecureFallback(false);
    // Some back ends finish inside start(); only wait when it has not happened yet.
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    if (!finished)
        co_await qCoro(job, &QKeychain::Job::finished);
    const auto error = job->error();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) {
        if (noStoreAvailable(error))
            _reportUnavailable(job->errorString());
        else
            qCWarning(lcDiag).noquote() << "QelKeychainStore" << operation
                                        << "refused by the secure store:" << job->errorString();
    }
    co_return int(error);
}

void QelKeychainStore::_reportUnavailable(const QString& reason) {
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    qCWarning(lcDiag).noquote()
        << "QelKeychainStore no secure store is available (" + reason +
               "); the signed-in session is not kept between runs";
}

QCoro::Task<std::optional<QByteArray>> QelKeychainStore::read(const QString& key) {
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(_service));
    job->setKey(key);
    const int error = co_await _run(job.get(), "read");
    if (error == QKeychain::NoError)
        co_return job->binaryData();
    if (error == QKeychain::EntryNotFound || noStoreAvailable(error))
        co_return std::nullopt;
    throw QelSessionStoreError(job->errorString());
}

QCoro::Task<bool> QelKeychainStore::write(const QString& key, const QByteArray& secret) {
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(_service));
    job->setKey(key);
    job->setBinaryData(secret);
    co_return co_await _run(job.get(), "write") == QKeychain::NoError;
}

QCoro::Task<> QelKeychainStore::remove(const QString& key) {
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(_service));
    job->setKey(key);
    const int error = co_await _run(job.get(), "remove");
    // Nothing kept, or no store at all (then nothing could be kept): the session is gone.
    if (error == QKeychain::NoError || error == QKeychain::EntryNotFound ||
        noStoreAvailable(error))
        co_return;
    throw QelSessionStoreError(job->errorString());
}
