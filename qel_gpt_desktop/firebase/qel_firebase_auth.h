#pragma once

#include "qel_app_utils/utils/json_read.h"
#include "qel_app_utils/utils/qel_latest_request.h"
#include "qel_gpt_desktop/firebase/default_firebase_options.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth_error.h"
#include "qel_gpt_desktop/firebase/qel_firebase_user.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QelSecureStore;

// The Firebase Authentication client, over the service's public REST API (Identity Toolkit
// and Secure Token). It speaks HTTPS with certificate checks to Google's endpoints, or plain
// HTTP to the emulator host and nowhere else. The signed-in session (refresh token, uid,
// e-mail, verified flag) is kept only in the secure store.
class QelFirebaseAuth : public QObject {
    Q_OBJECT
public:
    // The current moment in UTC; tests move it to prove expiries without waiting.
    using Clock = std::function<QDateTime()>;

    QelFirebaseAuth(QelFirebaseOptions options, std::shared_ptr<QelSecureStore> store,
                    QString emulatorHost = {}, QObject* parent = nullptr);
    ~QelFirebaseAuth() override;

    // FIREBASE_AUTH_EMULATOR_HOST ("host:port" on a loopback address), or empty when unset;
    // another form or another host throws QelConfigError: passwords go to it in plain HTTP.
    static QString emulatorHostFromEnvironment();

    // Takes up the session kept by an earlier run (at once, without the network), then
    // checks it with the service in the background; a refused session is signed out.
    QCoro::Task<> restoreSession();

    // The signed-in user or none, without waiting.
    const std::optional<QelFirebaseUser>& currentUser() const { return _user; }

    // On success the user arrives through userChanged.
    QCoro::Task<> signInWithEmailAndPassword(const QString& email, const QString& password);
    QCoro::Task<> sendPasswordResetEmail(const QString& email);
    // The verification e-mail for the current user.
    QCoro::Task<> sendEmailVerification();
    // Reads the current user's data anew; the refreshed user follows through userChanged.
    QCoro::Task<> reload();
    // The current ID token; none when nobody is signed in. A token is handed out only while
    // it stays valid for at least minimumIdTokenLifetimeSeconds, so a caller may keep it
    // that long (the identity layer caches it for QelCache::lifetimeSeconds); otherwise a
    // new one is fetched through the Secure Token endpoint.
    QCoro::Task<std::optional<QString>> getIdToken();
    // The moment the current ID token expires (UTC), and the seconds until then, by this
    // client's clock (0 without a token).
    const QDateTime& idTokenExpiresAt() const { return _tokens.idTokenExpiresAt; }
    qint64 idTokenSecondsLeft() const;
    // The backend refused the current ID token: the next getIdToken() fetches a new one.
    void expireIdToken() { _tokens.idToken.clear(); }
    // Signs out in memory at once; then removes the kept session, and throws
    // QelSessionStoreError when the secure store refuses (the session may survive on disk).
    // When nothing was ever kept (no store, or every write refused), the store is not asked.
    QCoro::Task<> signOut();

    static constexpr qint64 minimumIdTokenLifetimeSeconds = 3300;

    void setTransferTimeout(std::chrono::milliseconds timeout) { _transferTimeout = timeout; }
    void setClock(Clock clock) { _clock = std::move(clock); }
    // Sends every request to origin + "/" + the service's host + path (the emulator's layout)
    // over HTTPS with the usual certificate checks: a local stand-in with a certificate of its
    // own, in tests. Any other scheme throws QelConfigError.
    void setServiceOrigin(const QUrl& httpsOrigin);
    bool usesEmulator() const { return !_emulatorHost.isEmpty(); }

signals:
    // Sign-in, sign-out, and the refreshed user after a reload; never for a new ID token alone.
    void userChanged(const std::optional<QelFirebaseUser>& user);

private:
    struct Tokens {
        QString idToken;
        QString refreshToken;
        QDateTime idTokenExpiresAt; // UTC
    };

    QUrl _endpoint(const QString& serviceHost, const QString& path) const;
    QCoro::Task<QelJson> _call(const QUrl& url, const QByteArray& body,
                               const QByteArray& contentType);
    QCoro::Task<QelJson> _callIdentity(const QString& method, const QelJson& body);
    QCoro::Task<QelFirebaseUser> _lookup(const QString& idToken);
    QCoro::Task<QString> _validIdToken();
    QCoro::Task<QString> _refresh();
    QCoro::Task<> _checkRestored();
    QCoro::Task<> _saveSession();
    QCoro::Task<> _endSession();
    // Throws the service's failure, ending the session first when the service refused it
    // (and `session` is still current); a store failure there is only logged.
    QCoro::Task<> _fail(QelFirebaseAuthError failure, QelLatestRequest::Ticket session);
    QString _sessionKey() const;

    QelFirebaseOptions _options;
    std::shared_ptr<QelSecureStore> _store;
    QString _emulatorHost;
    QUrl _serviceOrigin;
    std::chrono::milliseconds _transferTimeout{30000};
    Clock _clock = &QDateTime::currentDateTimeUtc;

    std::optional<QelFirebaseUser> _user;
    Tokens _tokens;
    // Cancelled at every sign-in and sign-out, so a late answer for an earlier session is
    // dropped: a task takes current() as the session it works for.
    QelLatestRequest _sessions;
    // False only while the store is known to hold no session of ours: it held none at start-up
    // (or none could be read because there is no store) and no write has been kept since.
    bool _sessionMayBeKept = true;
};
