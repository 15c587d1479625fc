/*
 * Keeps secrets in the system's store through QtKeychain jobs and maintains a JSON list of keys
 * that lets read() skip that store. Reading, writing and removing each build a job, pass it to
 * _run() and use the returned code to update the list through _list(). The list may name a key
 * that holds nothing, which costs one request; the code avoids the reverse, since read() would
 * then miss a kept secret.
 */
#include "qel_gpt_desktop/firebase/qel_keychain_store.h"

#include "qel_app_utils/utils/qel_log.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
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
    // A service that is not running but that the bus can start counts too.
    for (const QString& name : names)
        if (bus->isServiceRegistered(name).value() ||
            (activatable.isValid() && activatable.value().contains(name)))
            return true;
    return false;
}
#endif

} // namespace

QelKeychainStore::QelKeychainStore(QString service, QString keysFile)
    : _service(std::move(service)), _keysFile(std::move(keysFile)) {}

QString QelKeychainStore::defaultKeysFile() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/secure-store-keys.json");
}

// Nothing returned means "unknown" and makes read() ask the store; an empty set means "known to
// hold nothing" and lets it answer at once. The two must stay distinct.
std::optional<QSet<QString>> QelKeychainStore::_listedKeys() const {
    QFile file(_keysFile);
    if (_keysFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject() || !document.object().value(QStringLiteral("keys")).isArray())
        return std::nullopt;
    QSet<QString> keys;
    for (const QJsonValue& key : document.object().value(QStringLiteral("keys")).toArray())
        keys.insert(key.toString());
    return keys;
}

// Writes the file only when the key's membership changes: with "a" and "b" listed, unlisting "b"
// writes just "a", and listing "a" writes nothing.
void QelKeychainStore::_list(const QString& key, bool mayHoldSecret) {
    if (_keysFile.isEmpty())
        return;
    const std::optional<QSet<QString>> listed = _listedKeys();
    // An unreadable list is written anew: until then every read would ask the store.
    if (listed && listed->contains(key) == mayHoldSecret)
        return;
    QSet<QString> keys = listed.value_or(QSet<QString>());
    if (mayHoldSecret)
        keys.insert(key);
    else
        keys.remove(key);
    // A QSet has no stable order; sorted, the same keys give the same file.
    QStringList sorted(keys.begin(), keys.end());
    sorted.sort();
    QDir().mkpath(QFileInfo(_keysFile).absolutePath());
    // QSaveFile replaces the target only in commit(), so an interrupted write cannot leave half a
    // list.
    QSaveFile file(_keysFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(
                       QJsonObject{{QStringLiteral("keys"), QJsonArray::fromStringList(sorted)}})
                       .toJson(QJsonDocument::Compact));
        if (file.commit())
            return;
    }
    // Unlisted keys would be skipped on reads: without a list every read asks the store.
    QFile::remove(_keysFile);
    qCWarning(lcDiag).noquote() << "QelKeychainStore cannot keep the list of its keys";
}

// Meant for the code of a failed job: on Linux the answer comes from the state of the bus, so even
// NoError could yield true. That is why write() tests for NoError first.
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

// The caller keeps ownership of the job and reads its data or error text after this returns.
QCoro::Task<int> QelKeychainStore::_run(QKeychain::Job* job, const char* operation) {
    ++_storeRequests;
    // A job otherwise deletes itself after finishing, while the callers hold it in a unique_ptr
    // and still need it.
    job->setAutoDelete(false);
    // Never QtKeychain's plain-text fallback.
    job->setInsecureFallback(false);
    // Some back ends finish inside start(); only wait when it has not happened yet.
    bool finished = false;
    // Connected before start(): a signal emitted inside it would otherwise be missed and the wait
    // below would never end.
    QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    if (!finished)
        co_await qCoro(job, &QKeychain::Job::finished);
    const auto error = job->error();
    // A missing entry is an ordinary answer and is not logged.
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
    // Shared by all instances, so the line appears once per process.
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    qCWarning(lcDiag).noquote() << "QelKeychainStore no secure store is available (" + reason +
                                       "); the signed-in session is not kept between runs";
}

// The key is used again after the wait, so the caller must keep the string alive until the task is
// done. The same holds for write() and remove().
QCoro::Task<std::optional<QByteArray>> QelKeychainStore::read(const QString& key) {
    if (const auto listed = _listedKeys(); listed && !listed->contains(key))
        co_return std::nullopt;
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(_service));
    job->setKey(key);
    const int error = co_await _run(job.get(), "read");
    if (error == QKeychain::NoError) {
        _list(key, true);
        co_return job->binaryData();
    }
    // Any other error leaves the list as it was, so the next read of a listed key asks the store
    // again.
    if (error == QKeychain::EntryNotFound || noStoreAvailable(error)) {
        _list(key, false);
        co_return std::nullopt;
    }
    throw QelSessionStoreError(job->errorString());
}

QCoro::Task<bool> QelKeychainStore::write(const QString& key, const QByteArray& secret) {
    // Listed first: a secret that reaches the store is never skipped by a later start.
    _list(key, true);
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(_service));
    job->setKey(key);
    job->setBinaryData(secret);
    const int error = co_await _run(job.get(), "write");
    // When a store exists but refuses, the key stays listed, because an earlier secret may still
    // lie under it.
    if (error != QKeychain::NoError && noStoreAvailable(error))
        _list(key, false);
    co_return error == QKeychain::NoError;
}

// Asks the store without looking at the list. The key is unlisted only after the answer; a stop in
// between costs one needless read later.
QCoro::Task<> QelKeychainStore::remove(const QString& key) {
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(_service));
    job->setKey(key);
    const int error = co_await _run(job.get(), "remove");
    // Nothing kept, or no store at all (then nothing could be kept): the session is gone.
    if (error == QKeychain::NoError || error == QKeychain::EntryNotFound ||
        noStoreAvailable(error)) {
        _list(key, false);
        co_return;
    }
    throw QelSessionStoreError(job->errorString());
}
