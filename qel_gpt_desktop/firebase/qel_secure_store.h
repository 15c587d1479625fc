#pragma once

#include "qel_app_utils/utils/qel_error.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The secure store refused to change a secret (its reason as the description).
QEL_DECLARE_ERROR(QelSessionStoreError)

// Where the identity client keeps the signed-in session between runs: the operating system's
// secure store, or nothing. Never a plain file.
class QelSecureStore {
public:
    virtual ~QelSecureStore() = default;
    // The secret under the key, or none when there is none or no store is available.
    virtual QCoro::Task<std::optional<QByteArray>> read(const QString& key) = 0;
    // Keeps the secret; without a store it is dropped.
    virtual QCoro::Task<> write(const QString& key, const QByteArray& secret) = 0;
    // Throws QelSessionStoreError when a store is there but refuses: the secret may remain.
    virtual QCoro::Task<> remove(const QString& key) = 0;
};
