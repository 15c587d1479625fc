#include "qel_gpt_desktop/firebase/qel_keychain_store.h"

#include "qel_app_utils/utils/qel_log.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

#if defined(Q_OS_LINUX) && defined(QT_DBUS_LIB)
#include <QDBusConnection>
#endif

namespace {

// Where no store can be reached at all, nothing can have been kept there.
bool noStoreAvailable(int error) {
    if (error == QKeychain::NoBackendAvailable)
        return true;
#if defined(Q_OS_LINUX) && defined(QT_DBUS_LIB)
    // Every store here (Secret Service, KWallet) is reached over the session bus; QtKeychain
    // reports its absence only as an unknown error.
    if (!QDBusConnection::sessionBus().isConnected())
        return true;
#endif
    return false;
}

} // namespace

QelKeychainStore::QelKeychainStore(QString service) : _service(std::move(service)) {}

QCoro::Task<int> QelKeychainStore::_run(QKeychain::Job* job) {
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
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        _reportUnavailable(job->errorString());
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
    if (co_await _run(job.get()) != QKeychain::NoError)
        co_return std::nullopt;
    co_return job->binaryData();
}

QCoro::Task<> QelKeychainStore::write(const QString& key, const QByteArray& secret) {
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(_service));
    job->setKey(key);
    job->setBinaryData(secret);
    co_await _run(job.get());
}

QCoro::Task<> QelKeychainStore::remove(const QString& key) {
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(_service));
    job->setKey(key);
    const int error = co_await _run(job.get());
    // Nothing kept, or no store at all (then nothing could be kept): the session is gone.
    if (error == QKeychain::NoError || error == QKeychain::EntryNotFound ||
        noStoreAvailable(error))
        co_return;
    throw QelSessionStoreError(job->errorString());
}
