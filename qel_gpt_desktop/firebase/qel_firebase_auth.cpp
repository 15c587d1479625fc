#include "qel_gpt_desktop/firebase/qel_firebase_auth.h"

#include "qel_app_utils/network/qel_http_failure.h"
#include "qel_app_utils/network/qel_network_manager.h"
#include "qel_app_utils/utils/qel_cache.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_gpt_desktop/firebase/qel_firebase_auth_error.h"
#include "qel_gpt_desktop/firebase/qel_secure_store.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>

namespace {

QString text(const QelJson& obj, const char* key) {
    return QelJsonRead::optionalString(obj, key).value_or(QString());
}

// "3600" in both APIs; a missing or odd value counts as the usual hour.
qint64 lifetimeSeconds(const QelJson& obj, const char* key) {
    bool ok = false;
    const qint64 value = text(obj, key).toLongLong(&ok);
    return ok && value > 0 ? value : 3600;
}

QString noSessionText() {
    return QStringLiteral("no session");
}

// Request bodies are built outside the coroutines: g++ 12 miscompiles braced lists there.
QelJson signInBody(const QString& email, const QString& password) {
    return {{"email", email.toStdString()},
            {"password", password.toStdString()},
            {"returnSecureToken", true}};
}

QelJson oobBody(const char* requestType, const char* key, const QString& value) {
    return {{"requestType", requestType}, {key, value.toStdString()}};
}

QelJson sessionJson(const QString& refreshToken, const QelFirebaseUser& user) {
    return {{"refreshToken", refreshToken.toStdString()},
            {"uid", user.uid.toStdString()},
            {"email", user.email.toStdString()},
            {"emailVerified", user.emailVerified}};
}

} // namespace

QelFirebaseAuth::QelFirebaseAuth(QelFirebaseOptions options, std::shared_ptr<QelSecureStore> store,
                                 QString emulatorHost, QObject* parent)
    : QObject(parent), _options(std::move(options)), _store(std::move(store)),
      _emulatorHost(std::move(emulatorHost)) {
    if (usesEmulator())
        qCInfo(lcDiag).noquote() << "QelFirebaseAuth uses the Firebase Auth Emulator at"
                                 << _emulatorHost;
}

QelFirebaseAuth::~QelFirebaseAuth() = default;

QString QelFirebaseAuth::emulatorHostFromEnvironment() {
    const QString host = qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST").trimmed();
    if (host.isEmpty())
        return {};
    // The value becomes the authority of a plain-HTTP address: host and port, nothing else.
    const QUrl url(QStringLiteral("http://") + host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.port() <= 0 || !url.path().isEmpty() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        throw QelConfigError(
            QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST must be host:port, not \"%1\"").arg(host));
    // Passwords and tokens go to the emulator in plain HTTP: this machine only.
    const QHostAddress address(url.host());
    if (url.host() != QLatin1String("localhost") && (address.isNull() || !address.isLoopback()))
        throw QelConfigError(
            QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST must name a loopback address "
                           "(localhost, 127.0.0.1, [::1]), not \"%1\"")
                .arg(host));
    return host;
}

void QelFirebaseAuth::setServiceOrigin(const QUrl& httpsOrigin) {
    if (httpsOrigin.scheme() != QLatin1String("https") || httpsOrigin.host().isEmpty() ||
        !httpsOrigin.path().isEmpty() || httpsOrigin.hasQuery() || httpsOrigin.hasFragment() ||
        !httpsOrigin.userInfo().isEmpty())
        throw QelConfigError(QStringLiteral("The identity service origin must be https://host"));
    _serviceOrigin = httpsOrigin;
}

QUrl QelFirebaseAuth::_endpoint(const QString& serviceHost, const QString& path) const {
    if (!_serviceOrigin.isEmpty())
        return QUrl(_serviceOrigin.toString() + QLatin1Char('/') + serviceHost + path);
    if (usesEmulator())
        return QUrl(QStringLiteral("http://%1/%2%3").arg(_emulatorHost, serviceHost, path));
    return QUrl(QStringLiteral("https://%1%2").arg(serviceHost, path));
}

// Not QelHttpTransport: any failure here, a time-out too, is one of the identity service's texts.
QCoro::Task<QelJson> QelFirebaseAuth::_call(const QUrl& url, const QByteArray& body,
                                            const QByteArray& contentType) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // The API key goes in a header, so it is never part of an address that gets logged.
    request.setRawHeader("X-Goog-Api-Key", _options.apiKey.toUtf8());
    request.setTransferTimeout(int(_transferTimeout.count()));
    // The endpoints answer directly; a redirect must not carry a password elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QPointer<QNetworkReply> reply = QelNetworkManager::post(request, body, this);
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply)
        throw QelFirebaseAuthError::networkFailure();
    const std::unique_ptr<QNetworkReply> owned(reply.data());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Bodies carry passwords and tokens: only the method, the address and the status.
    qCInfo(lcHttp).noquote() << "POST" << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                             << status;
    if (status == 0) {
        qCWarning(lcDiag).noquote() << "QelFirebaseAuth request failed:" << reply->errorString();
        if (QelHttpFailure::isTlsFailure(reply->error()))
            throw QelFirebaseAuthError::insecureConnection();
        throw QelFirebaseAuthError::networkFailure();
    }
    QelJson json;
    try {
        json = QelJsonRead::parse(reply->readAll());
    } catch (const QelError&) {
        json = nullptr;
    }
    if (status < 200 || status > 299) {
        const QelJson& error = json.is_object() ? QelJsonRead::member(json, "error") : json;
        const QelJson& message =
            error.is_object() ? QelJsonRead::member(error, "message") : QelJson();
        if (!message.is_string()) {
            qCWarning(lcDiag).noquote()
                << "QelFirebaseAuth unexpected answer: HTTP status" << status;
            throw QelFirebaseAuthError::networkFailure();
        }
        throw QelFirebaseAuthError::fromService(
            QString::fromStdString(message.get<std::string>()));
    }
    if (!json.is_object()) {
        qCWarning(lcDiag).noquote() << "QelFirebaseAuth answer is not a JSON object";
        throw QelFirebaseAuthError::networkFailure();
    }
    co_return json;
}

QCoro::Task<QelJson> QelFirebaseAuth::_callIdentity(const QString& method, const QelJson& body) {
    co_return co_await _call(_endpoint(QStringLiteral("identitytoolkit.googleapis.com"),
                                       QStringLiteral("/v1/accounts:") + method),
                             QelJsonRead::dump(body), "application/json");
}

QCoro::Task<QelFirebaseUser> QelFirebaseAuth::_lookup(const QString& idToken) {
    QelJson body = QelJson::object();
    body["idToken"] = idToken.toStdString();
    const QelJson answer = co_await _callIdentity(QStringLiteral("lookup"), body);
    const QelJson& users = QelJsonRead::member(answer, "users");
    if (!users.is_array() || users.empty() || !users[0].is_object())
        throw QelFirebaseAuthError::fromService(QStringLiteral("USER_NOT_FOUND"));
    const QelJson& user = users[0];
    const QelJson& verified = QelJsonRead::member(user, "emailVerified");
    co_return QelFirebaseUser{QelJsonRead::string(user, "localId"), text(user, "email"),
                              verified.is_boolean() && verified.get<bool>()};
}

QCoro::Task<> QelFirebaseAuth::signInWithEmailAndPassword(const QString& email,
                                                          const QString& password) {
    // Sent exactly as typed.
    const QelJson answer =
        co_await _callIdentity(QStringLiteral("signInWithPassword"), signInBody(email, password));
    Tokens tokens{QelJsonRead::string(answer, "idToken"),
                  QelJsonRead::string(answer, "refreshToken"),
                  _clock().addSecs(lifetimeSeconds(answer, "expiresIn"))};
    // The verified flag is not part of the sign-in answer.
    const QelFirebaseUser user = co_await _lookup(tokens.idToken);
    _sessions.cancel();
    _tokens = std::move(tokens);
    _user = user;
    co_await _saveSession();
    emit userChanged(_user);
}

QCoro::Task<> QelFirebaseAuth::sendPasswordResetEmail(const QString& email) {
    co_await _callIdentity(QStringLiteral("sendOobCode"),
                           oobBody("PASSWORD_RESET", "email", email));
}

QCoro::Task<> QelFirebaseAuth::sendEmailVerification() {
    if (!_user)
        throw QelError(noSessionText());
    const QString idToken = co_await _validIdToken();
    if (idToken.isEmpty())
        throw QelError(noSessionText());
    co_await _callIdentity(QStringLiteral("sendOobCode"),
                           oobBody("VERIFY_EMAIL", "idToken", idToken));
}

QCoro::Task<> QelFirebaseAuth::reload() {
    if (!_user)
        throw QelError(noSessionText());
    const QelLatestRequest::Ticket session = _sessions.current();
    const QString idToken = co_await _validIdToken();
    if (idToken.isEmpty() || !session.isCurrent())
        co_return; // signed out meanwhile: nothing to reload
    // The failure is kept and thrown again after the handler: ending the session awaits, and a
    // coroutine cannot co_await inside a catch handler.
    std::optional<QelFirebaseAuthError> failure;
    QelFirebaseUser user;
    try {
        user = co_await _lookup(idToken);
    } catch (const QelFirebaseAuthError& e) {
        failure = e;
    }
    if (failure)
        co_await _fail(*failure, session);
    if (!session.isCurrent())
        co_return;
    _user = user;
    co_await _saveSession();
    emit userChanged(_user);
}

QCoro::Task<std::optional<QString>> QelFirebaseAuth::getIdToken() {
    if (!_user)
        co_return std::nullopt;
    const QString token = co_await _validIdToken();
    co_return token.isEmpty() ? std::nullopt : std::optional<QString>(token);
}

qint64 QelFirebaseAuth::idTokenSecondsLeft() const {
    if (_tokens.idToken.isEmpty() || !_tokens.idTokenExpiresAt.isValid())
        return 0;
    return std::max<qint64>(0, _clock().secsTo(_tokens.idTokenExpiresAt));
}

static_assert(QelFirebaseAuth::minimumIdTokenLifetimeSeconds >= QelCache::lifetimeSeconds + 300,
              "a cached ID token must stay valid for a while after the cache lets it go");

QCoro::Task<QString> QelFirebaseAuth::_validIdToken() {
    // Tokens live an hour; one handed out must outlast the identity layer's cache of it.
    const QDateTime keptUntil = _clock().addSecs(minimumIdTokenLifetimeSeconds);
    if (!_tokens.idToken.isEmpty() && keptUntil < _tokens.idTokenExpiresAt)
        co_return QString(_tokens.idToken); // a copy: g++ 12 moves from members here
    co_return co_await _refresh();
}

QCoro::Task<QString> QelFirebaseAuth::_refresh() {
    const QelLatestRequest::Ticket session = _sessions.current();
    const QByteArray body =
        "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(_tokens.refreshToken);
    // Kept and thrown again after the handler: no co_await inside a catch handler.
    std::optional<QelFirebaseAuthError> failure;
    QelJson answer;
    try {
        answer = co_await _call(
            _endpoint(QStringLiteral("securetoken.googleapis.com"), QStringLiteral("/v1/token")),
            body, "application/x-www-form-urlencoded");
    } catch (const QelFirebaseAuthError& e) {
        failure = e;
    }
    if (failure)
        co_await _fail(*failure, session);
    if (!session.isCurrent() || !_user)
        co_return QString(); // another session by now
    _tokens = Tokens{QelJsonRead::string(answer, "id_token"),
                     QelJsonRead::string(answer, "refresh_token"),
                     _clock().addSecs(lifetimeSeconds(answer, "expires_in"))};
    co_await _saveSession();
    // The same account with a new token is no user change: telling the screens would rebuild
    // them, and a rebuild that asks the backend again could renew the token again.
    co_return QString(_tokens.idToken); // a copy: g++ 12 moves from members here
}

QCoro::Task<> QelFirebaseAuth::signOut() {
    co_await _endSession();
}

QCoro::Task<> QelFirebaseAuth::_endSession() {
    _sessions.cancel();
    _user.reset();
    _tokens = Tokens{};
    // Signed out in memory before the store is asked, so a refusal cannot keep anyone in.
    emit userChanged(_user);
    // Nothing was kept (no store, or it refused every write), so nothing can be left behind.
    if (!_sessionMayBeKept)
        co_return;
    co_await _store->remove(_sessionKey());
    _sessionMayBeKept = false;
}

QCoro::Task<> QelFirebaseAuth::_fail(QelFirebaseAuthError failure,
                                     QelLatestRequest::Ticket session) {
    if (failure.endsSession() && session.isCurrent()) {
        try {
            co_await _endSession();
        } catch (const QelSessionStoreError& e) {
            qCWarning(lcDiag).noquote()
                << "QelFirebaseAuth the saved session could not be removed:" << e.description();
        }
    }
    throw failure;
}

QString QelFirebaseAuth::_sessionKey() const {
    return QStringLiteral("firebase-session/") + _options.projectId;
}

QCoro::Task<> QelFirebaseAuth::_saveSession() {
    if (!_user)
        co_return;
    // Awaited as a statement of its own, with its arguments in locals: g++ 12 resumes a
    // co_await inside a condition, with temporaries in its arguments, on a destroyed frame.
    const QString key = _sessionKey();
    const QByteArray secret = QelJsonRead::dump(sessionJson(_tokens.refreshToken, *_user));
    const bool kept = co_await _store->write(key, secret);
    if (kept)
        _sessionMayBeKept = true;
}

QCoro::Task<> QelFirebaseAuth::restoreSession() {
    std::optional<QByteArray> kept;
    try {
        kept = co_await _store->read(_sessionKey());
    } catch (const QelSessionStoreError& e) {
        // A session of an earlier run may be there: signing out still tries to remove it.
        qCWarning(lcDiag).noquote()
            << "QelFirebaseAuth the kept session could not be read:" << e.description();
        co_return;
    }
    if (!kept) {
        _sessionMayBeKept = false;
        co_return;
    }
    if (_user)
        co_return;
    std::optional<QelFirebaseUser> user;
    QString refreshToken;
    try {
        const QelJson session = QelJsonRead::parse(*kept);
        QelJsonRead::object(session, "session");
        refreshToken = QelJsonRead::string(session, "refreshToken");
        user = QelFirebaseUser{QelJsonRead::string(session, "uid"),
                               QelJsonRead::string(session, "email"),
                               QelJsonRead::boolean(session, "emailVerified")};
    } catch (const QelError&) {
    }
    if (!user || refreshToken.isEmpty() || user->uid.isEmpty()) {
        qCWarning(lcDiag).noquote() << "QelFirebaseAuth the kept session is unreadable; dropped";
        try {
            co_await _store->remove(_sessionKey());
            _sessionMayBeKept = false;
        } catch (const QelSessionStoreError& e) {
            qCWarning(lcDiag).noquote()
                << "QelFirebaseAuth the unreadable session could not be removed:"
                << e.description();
        }
        co_return;
    }
    _sessions.cancel();
    _user = user;
    _tokens = Tokens{QString(), refreshToken, QDateTime()};
    emit userChanged(_user);
    _checkRestored(); // runs on by itself
}

QCoro::Task<> QelFirebaseAuth::_checkRestored() {
    // The kept data may be stale (an address verified since, an account disabled).
    QPointer<QelFirebaseAuth> self(this);
    try {
        co_await reload();
    } catch (const QelError& e) {
        if (self)
            qCInfo(lcDiag).noquote()
                << "QelFirebaseAuth could not check the kept session:" << e.description();
    }
}
