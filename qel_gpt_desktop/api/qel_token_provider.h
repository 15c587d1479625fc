#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Where the backend client gets the signed-in user's ID token. Start-up installs the identity
// layer here; until then, and after reset(), there is no token. Process-wide, GUI thread only.
class QelTokenProvider {
public:
    using Source = std::function<QCoro::Task<std::optional<QString>>()>;
    // Drops the token the source would serve next, so that it fetches a new one.
    using Expire = std::function<void()>;

    static void set(Source source, Expire expire = {});
    static void reset();
    // The current source's token (absent when no user is signed in); its failures propagate.
    static QCoro::Task<std::optional<QString>> token();
    // The backend refused the last token (HTTP 401). False when the source cannot renew it.
    static bool expire();
};
