/*
 * Stamps entries with their expiry when they are stored and checks it at lookup.
 */
#include "qel_app_utils/utils/qel_cache.h"

QelCache& QelCache::instance() {
    static QelCache cache;
    return cache;
}

void QelCache::set(const QString& key, std::any value) {
    _entries.insert(key, _CacheEntry(_clock().addSeconds(lifetimeSeconds), std::move(value)));
}

// The pointer leads into the hash, so use it before the entries change.
const std::any* QelCache::_valid(const QString& key) const {
    const auto it = _entries.constFind(key);
    if (it == _entries.constEnd() || it->isExpired(_clock()))
        return nullptr;
    return &it->value();
}
