#pragma once

#include "qel_gpt_desktop/firebase/qel_firebase_user.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QelCache;
class QelFirebaseAuth;

// The signed-in user as an observable value, the ID token through the expiring cache, and
// the account actions of the sign-in screen and the side menu.
class QelAppAuth : public QObject {
    Q_OBJECT
public:
    // Reads the current user at once, so it is built after the Firebase app's init.
    explicit QelAppAuth(QelFirebaseAuth& auth, QelCache& cache, QObject* parent = nullptr);

    // Process-wide; first touched by start-up right after QelFirebaseApp::init().
    static QelAppAuth& instance();

    // Follows the identity client's user changes from now on. Once; later calls do nothing.
    void init();

    const std::optional<QelFirebaseUser>& user() const { return _user; }
    // A user is signed in, verified or not.
    bool isAuthorized() const { return _user.has_value(); }

    // The ID token of the identity client's current user, served from the cache for its
    // lifetime (never past the token's own expiry); none when nobody is signed in.
    QCoro::Task<std::optional<QString>> authToken();
    // The backend refused the token: the next authToken() asks the identity service anew.
    void expireAuthToken();
    // Cleans the cache, then signs out. When the saved session cannot be removed from the
    // secure store, the user is signed out all the same, sessionNotRemoved is emitted and
    // the store's error is rethrown.
    QCoro::Task<> logout();
    // Both fail with "no session" when nobody is signed in.
    QCoro::Task<> reload();
    QCoro::Task<> sendEmailVerification();

    static QString authTokenKey() { return QStringLiteral("authToken"); }

signals:
    // After each change the identity client reports, also when the user is the same.
    void userChanged(const std::optional<QelFirebaseUser>& user);
    // Signed out, but the next start may sign the same user in again: the reason is the
    // secure store's.
    void sessionNotRemoved(const QString& reason);

private:
    void _onUserChange(const std::optional<QelFirebaseUser>& user);

    QelFirebaseAuth& _auth;
    QelCache& _cache;
    std::optional<QelFirebaseUser> _user;
    bool _subscribed = false;
};
