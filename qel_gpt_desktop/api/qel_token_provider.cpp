#include "qel_gpt_desktop/api/qel_token_provider.h"

namespace {

struct Provider {
    QelTokenProvider::Source source;
    QelTokenProvider::Expire expire;
};

Provider& provider() {
    static Provider current;
    return current;
}

} // namespace

void QelTokenProvider::set(Source newSource, Expire expire) {
    provider() = Provider{std::move(newSource), std::move(expire)};
}

void QelTokenProvider::reset() { provider() = Provider{}; }

QCoro::Task<std::optional<QString>> QelTokenProvider::token() {
    // A copy, so a set() while the token is awaited cannot destroy the running source.
    const Source current = provider().source;
    if (!current)
        co_return std::nullopt;
    co_return co_await current();
}

bool QelTokenProvider::expire() {
    const Expire current = provider().expire;
    if (!current)
        return false;
    current();
    return true;
}
