#pragma once

#include "qel_gpt_desktop/firebase/qel_secure_store.h"

#include <QSet>

namespace QKeychain {
class Job;
}

// The operating system's secure store through QtKeychain (Secret Service, KWallet, Windows
// Credential Manager, macOS Keychain). Where none is available nothing is kept, nothing needs
// removing, and the diagnostic log says so once.
//
// Beside it a small file lists the keys that may hold a secret (never the secrets): a read of a
// key known to hold nothing answers at once, so a start without a kept session shows its first
// screen without waking the secure store (D-Bus, libsecret). A key is listed before its secret is
// written and unlisted only once the store said it holds nothing; without the file every read
// asks the store, and the answer starts the list.
class QelKeychainStore : public QelSecureStore {
public:
    explicit QelKeychainStore(QString service = QStringLiteral("Tarvo"),
                              QString keysFile = defaultKeysFile());
    // In the user's application data folder.
    static QString defaultKeysFile();

    QCoro::Task<std::optional<QByteArray>> read(const QString& key) override;
    QCoro::Task<bool> write(const QString& key, const QByteArray& secret) override;
    QCoro::Task<> remove(const QString& key) override;

    // No secure store can be reached at all: QtKeychain has no back end, or (Linux) there is
    // no session bus or nothing on it that keeps secrets, nor anything it could start.
    static bool noStoreAvailable(int keychainError);

    // For tests: how often the secure store itself was asked.
    int storeRequests() const { return _storeRequests; }

private:
    // QtKeychain's error code (NoError, EntryNotFound, ...); failures are logged.
    QCoro::Task<int> _run(QKeychain::Job* job, const char* operation);
    static void _reportUnavailable(const QString& reason);
    // The keys that may hold a secret; none when the file is missing or unreadable (unknown).
    std::optional<QSet<QString>> _listedKeys() const;
    void _list(const QString& key, bool mayHoldSecret);

    QString _service;
    QString _keysFile;
    int _storeRequests = 0;
};
