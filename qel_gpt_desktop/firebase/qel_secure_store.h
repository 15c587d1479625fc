#pragma once

#include "qel_app_utils/utils/qel_error.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The secure store refused a secret (its reason as the description).
QEL_DECLARE_ERROR(QelSessionStoreError)

// Where the identity client keeps the signed-in session between runs: the operating system's
// secure store, or nothing. Never a plain file.
class QelSecureStore {
public:
    virtual ~QelSecureStore() = default;
    // The secret under the key; none when there is none or no store is available at all.
    // Throws QelSessionStoreError when a store is there but refuses: a secret may be there.
    virtual QCoro::Task<std::optional<QByteArray>> read(const QString& key) = 0;
    // Keeps the secret; false when it was not kept (no store, or the store refused).
    virtual QCoro::Task<bool> write(const QString& key, const QByteArray& secret) = 0;
    // Throws QelSessionStoreError when a store is there but refuses: the secret may remain.
    virtual QCoro::Task<> remove(const QString& key) = 0;
};
