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

    static void set(Source source);
    static void reset();
    // The current source's token (absent when no user is signed in); its failures propagate.
    static QCoro::Task<std::optional<QString>> token();
};
