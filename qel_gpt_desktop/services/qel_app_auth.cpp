/*
 * Holds the signed-in user for the rest of the program and puts a cache in front of the identity
 * client's ID token. After init(), each client change runs through _onUserChange, which settles
 * the cache and the stored user before listeners are told. Token requests try the cache first and
 * then the client, while the account actions are passed on to the client.
 */
#include "qel_gpt_desktop/services/qel_app_auth.h"

#include "qel_app_utils/utils/qel_cache.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_gpt_desktop/firebase/qel_firebase_app.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth.h"
#include "qel_gpt_desktop/firebase/qel_secure_store.h"

namespace {

QString noSession() { return QStringLiteral("no session"); }

} // namespace

QelAppAuth::QelAppAuth(QelFirebaseAuth& auth, QelCache& cache, QObject* parent)
    : QObject(parent), _auth(auth), _cache(cache), _user(auth.currentUser()) {}

QelAppAuth& QelAppAuth::instance() {
    // Allocated once and never deleted, so no destructor runs during static teardown at exit.
    static QelAppAuth* auth = new QelAppAuth(QelFirebaseApp::instance().auth(),
                                             QelCache::instance());
    return *auth;
}

void QelAppAuth::init() {
    // A second connection would make each client change emit userChanged twice.
    if (_subscribed)
        return;
    _subscribed = true;
    connect(&_auth, &QelFirebaseAuth::userChanged, this, &QelAppAuth::_onUserChange);
}

void QelAppAuth::_onUserChange(const std::optional<QelFirebaseUser>& user) {
    // A token cached for one account is never served to another one.
    if (!user || (_user && _user->uid != user->uid))
        _cache.clean();
    // Replaced after the comparison above, which needs the old uid, and before the signal, so a
    // slot calling user() sees the new value.
    _user = user;
    emit userChanged(_user);
}

QCoro::Task<std::optional<QString>> QelAppAuth::authToken() {
    if (!_auth.currentUser())
        co_return std::nullopt;
    if (auto cached = _cache.get<QString>(authTokenKey()))
        co_return cached;
    const std::optional<QString> token = co_await _auth.getIdToken();
    // A token that would expire while cached is handed out once, not kept.
    if (!token || _auth.idTokenSecondsLeft() > QelCache::lifetimeSeconds)
        _cache.set(authTokenKey(), token);
    co_return token;
}

void QelAppAuth::expireAuthToken() {
    _cache.set(authTokenKey(), std::any());
    _auth.expireIdToken();
}

QCoro::Task<> QelAppAuth::logout() {
    _cache.clean();
    QString reason;
    // Success returns from inside the try, so the lines after the handler run only for a store
    // error; any other exception goes straight to the caller without the signal.
    try {
        co_await _auth.signOut();
        co_return;
    } catch (const QelSessionStoreError& e) {
        reason = e.description();
    }
    // co_await is not allowed inside a handler, so the failure is reported here.
    qCWarning(lcDiag).noquote() << "QelAppAuth the saved session could not be removed:"
                                << reason;
    emit sessionNotRemoved(reason);
    throw QelSessionStoreError(reason);
}

QCoro::Task<> QelAppAuth::reload() {
    if (!_auth.currentUser())
        throw QelError(noSession());
    co_await _auth.reload();
}

QCoro::Task<> QelAppAuth::sendEmailVerification() {
    if (!_auth.currentUser())
        throw QelError(noSession());
    co_await _auth.sendEmailVerification();
}
