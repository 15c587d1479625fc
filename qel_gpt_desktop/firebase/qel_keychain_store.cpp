#include "qel_gpt_desktop/firebase/qel_keychain_store.h"

#include "qel_app_utils/utils/qel_log.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

QelKeychainStore::QelKeychainStore(QString service) : _service(std::move(service)) {}

QCoro::Task<bool> QelKeychainStore::_run(QKeychain::Job* job) {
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
    if (error == QKeychain::NoError)
        co_return true;
    if (error != QKeychain::EntryNotFound)
        _reportUnavailable(job->errorString());
    co_return false;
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
    if (!co_await _run(job.get()))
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
    co_await _run(job.get());
}
