#pragma once

#include "qel_gpt_desktop/firebase/qel_secure_store.h"

namespace QKeychain {
class Job;
}

// The operating system's secure store through QtKeychain (Secret Service, Windows Credential
// Manager, macOS Keychain). Where none is available nothing is kept, and the diagnostic log
// says so once.
class QelKeychainStore : public QelSecureStore {
public:
    explicit QelKeychainStore(QString service = QStringLiteral("Tarvo"));

    QCoro::Task<std::optional<QByteArray>> read(const QString& key) override;
    QCoro::Task<> write(const QString& key, const QByteArray& secret) override;
    QCoro::Task<> remove(const QString& key) override;

private:
    // NoError, or the job's error after it was reported.
    static QCoro::Task<int> _run(QKeychain::Job* job);
    static void _reportUnavailable(const QString& reason);

    QString _service;
};
