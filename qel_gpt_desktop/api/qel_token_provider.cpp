#include "qel_gpt_desktop/api/qel_token_provider.h"

namespace {

QelTokenProvider::Source& source() {
    static QelTokenProvider::Source current;
    return current;
}

} // namespace

void QelTokenProvider::set(Source newSource) { source() = std::move(newSource); }

void QelTokenProvider::reset() { source() = nullptr; }

QCoro::Task<std::optional<QString>> QelTokenProvider::token() {
    // A copy, so a set() while the token is awaited cannot destroy the running source.
    const Source current = source();
    if (!current)
        co_return std::nullopt;
    co_return co_await current();
}
