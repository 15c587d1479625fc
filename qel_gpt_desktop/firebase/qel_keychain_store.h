#pragma once

#include "qel_gpt_desktop/firebase/qel_secure_store.h"

namespace QKeychain {
class Job;
}

// The operating system's secure store through QtKeychain (Secret Service, KWallet, Windows
// Credential Manager, macOS Keychain). Where none is available nothing is kept, nothing needs
// removing, and the diagnostic log says so once.
class QelKeychainStore : public QelSecureStore {
public:
    explicit QelKeychainStore(QString service = QStringLiteral("Tarvo"));

    QCoro::Task<std::optional<QByteArray>> read(const QString& key) override;
    QCoro::Task<bool> write(const QString& key, const QByteArray& secret) override;
    QCoro::Task<> remove(const QString& key) override;

    // No secure store can be reached at all: QtKeychain has no back end, or (Linux) there is
    // no session bus or nothing on it that keeps secrets, nor anything it could start.
    static bool noStoreAvailable(int keychainError);

private:
    // QtKeychain's error code (NoError, EntryNotFound, ...); failures are logged.
    static QCoro::Task<int> _run(QKeychain::Job* job, const char* operation);
    static void _reportUnavailable(const QString& reason);

    QString _service;
};
