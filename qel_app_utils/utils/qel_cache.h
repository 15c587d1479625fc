#pragma once

#include "qel_app_utils/utils/date_time.h"

#include <QHash>
#include <QString>

#include <any>
#include <functional>
#include <optional>

// One stored value and the moment it stops being served.
class _CacheEntry {
public:
    _CacheEntry(QelDateTime expiresAt, std::any value)
        : _expiresAt(expiresAt), _value(std::move(value)) {}

    const QelDateTime& expiresAt() const { return _expiresAt; }
    const std::any& value() const { return _value; }
    // Valid only while now is strictly earlier than expiresAt.
    bool isExpired(const QelDateTime& now) const { return _expiresAt <= now; }

private:
    QelDateTime _expiresAt;
    std::any _value;
};

// A small in-memory cache whose entries expire a fixed time after they were set. Expired
// entries stay until set() replaces them or clean() removes them.
class QelCache {
public:
    using Clock = std::function<QelDateTime()>;
    static constexpr qint64 lifetimeSeconds = 3000;

    explicit QelCache(Clock clock = &QelDateTime::nowLocal) : _clock(std::move(clock)) {}

    static QelCache& instance();

    // Stores a new entry under the key, replacing any; an empty std::any stores none.
    void set(const QString& key, std::any value);
    template <class T>
    void set(const QString& key, const std::optional<T>& value) {
        set(key, value ? std::any(*value) : std::any());
    }

    // The value stored under the key when it is still valid and of type T; never throws.
    template <class T>
    std::optional<T> get(const QString& key) const noexcept {
        try {
            const std::any* value = _valid(key);
            if (const T* typed = value ? std::any_cast<T>(value) : nullptr)
                return *typed;
        } catch (...) {
        }
        return std::nullopt;
    }

    void clean() { _entries.clear(); }

private:
    const std::any* _valid(const QString& key) const;

    Clock _clock;
    QHash<QString, _CacheEntry> _entries;
};
