/*
 * Exchanges a service-account key for an OAuth 2.0 access token. The key's members are gathered
 * into a JSON map and checked together with the endpoint address, then signed into a JWT assertion
 * with OpenSSL and posted; the answer becomes a QelGoogleAuthClient carrying the token and its
 * expiry. Configuration faults are thrown before a request is made, while transport, HTTP status
 * and format faults each have their own error type. initialize runs the same exchange at start-up
 * as a trial of the key and drops the resulting client.
 */
#include "qel_gpt_desktop/firebase/qel_firebase_cloud.h"

#include "qel_app_utils/network/qel_network_manager.h"
#include "qel_app_utils/utils/json_read.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_app_utils/utils/qel_settings.h"

#include <QHostAddress>
#include <QLibrary>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

// The five members the credentials are built from, in this order; absent ones stay absent.
QelJson credentialsMap(const QelGoogleAccount::Creds& creds) {
    QelJson map = QelJson::object();
    for (const char* key : {"private_key_id", "private_key", "client_email", "client_id"}) {
        const auto it = creds.constFind(QLatin1String(key));
        map[key] = it == creds.constEnd() ? QelJson() : QelJson(it->toStdString());
    }
    map["type"] = "service_account";
    return map;
}

// A value that is not a string, including the null credentialsMap stores for an absent member,
// reads as empty, so checkCredentials treats absent and empty members alike.
QString member(const QelJson& map, const char* key) {
    const QelJson& value = QelJsonRead::member(map, key);
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// JWT parts use the URL-safe alphabet without padding: a 256-byte signature gives 342 characters,
// not 344 with two "=" at the end.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Never asks for a pass phrase (OpenSSL's default would prompt on the terminal).
int noPassphrase(char*, int, int, void*) {
    return 0;
}

// libcrypto is loaded when a key is first signed with, not with the module: most starts never
// sign (no service-account key), and it is a large library to map and relocate before the first
// screen. The headers still give every function its type.
struct Crypto {
    decltype(&BIO_new_mem_buf) bioNewMemBuf = nullptr;
    decltype(&BIO_free) bioFree = nullptr;
    decltype(&PEM_read_bio_PrivateKey) pemReadBioPrivateKey = nullptr;
    decltype(&EVP_PKEY_free) pkeyFree = nullptr;
    decltype(&EVP_PKEY_get_base_id) pkeyGetBaseId = nullptr;
    decltype(&EVP_MD_CTX_new) mdCtxNew = nullptr;
    decltype(&EVP_MD_CTX_free) mdCtxFree = nullptr;
    decltype(&EVP_DigestSignInit) digestSignInit = nullptr;
    decltype(&EVP_DigestSign) digestSign = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&ERR_clear_error) errClearError = nullptr;
    QString error;

    // Built on the first call, and only once even when threads race for it. A failed load is
    // remembered in error and not tried again during the run.
    static const Crypto& instance() {
        static const Crypto crypto;
        return crypto;
    }

private:
    Crypto() {
#ifdef Q_OS_WIN
        QLibrary library(QStringLiteral("libcrypto-3-x64"));
#else
        // The major version is pinned because the function types come from the headers; a library
        // with another ABI must not be called through them.
        QLibrary library(QStringLiteral("crypto"), 3);
#endif
        // Takes the target type from the member it fills, so each pointer keeps its header
        // signature. Only the first failure is recorded, since a library that cannot be loaded
        // makes each later lookup fail too.
        const auto resolve = [&library, this](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                library.resolve(name));
            if (!function && error.isEmpty())
                error = library.errorString();
        };
        resolve(bioNewMemBuf, "BIO_new_mem_buf");
        resolve(bioFree, "BIO_free");
        resolve(pemReadBioPrivateKey, "PEM_read_bio_PrivateKey");
        resolve(pkeyFree, "EVP_PKEY_free");
        resolve(pkeyGetBaseId, "EVP_PKEY_get_base_id");
        resolve(mdCtxNew, "EVP_MD_CTX_new");
        resolve(mdCtxFree, "EVP_MD_CTX_free");
        resolve(digestSignInit, "EVP_DigestSignInit");
        resolve(digestSign, "EVP_DigestSign");
        resolve(sha256, "EVP_sha256");
        resolve(errClearError, "ERR_clear_error");
        // Kept loaded for the rest of the run (QLibrary's destructor does not unload).
    }
};

// Returns the raw RSA signature over the SHA-256 digest of data. Each OpenSSL object sits in a
// unique_ptr with its own free function, so the throws below release whatever was created.
QByteArray signRs256(const QString& privateKeyPem, const QByteArray& data) {
    const Crypto& c = Crypto::instance();
    // An empty error means that every pointer was resolved; nothing in c may be called before this
    // check.
    if (!c.error.isEmpty())
        throw QelConfigError(QStringLiteral("OpenSSL cannot be loaded: %1").arg(c.error));
    const QByteArray pem = privateKeyPem.toUtf8();
    // The memory BIO reads straight from pem without copying it. pem is declared first so that it
    // is destroyed last.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(c.bioNewMemBuf(pem.constData(), pem.size()),
                                                  c.bioFree);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? c.pemReadBioPrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr,
        c.pkeyFree);
    // A failed parse leaves entries in OpenSSL's per-thread error queue, where other users of the
    // library on this thread, such as TLS code, could take them for their own.
    c.errClearError();
    // RS256 needs an RSA key. An elliptic-curve key would load from PEM just as well, but its
    // signature would not match the "alg" in the header.
    if (!key || c.pkeyGetBaseId(key.get()) != EVP_PKEY_RSA)
        throw QelConfigError(
            QStringLiteral("The service-account private key is not a readable RSA key"));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(c.mdCtxNew(), c.mdCtxFree);
    size_t length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    QByteArray signature;
    // The first digestSign call has no output buffer and only reports the largest possible size,
    // for example 256 bytes for a 2048-bit key. The second call writes the signature.
    bool ok = ctx && c.digestSignInit(ctx.get(), nullptr, c.sha256(), nullptr, key.get()) == 1 &&
              c.digestSign(ctx.get(), nullptr, &length, bytes, size_t(data.size())) == 1;
    if (ok) {
        signature.resize(qsizetype(length));
        ok = c.digestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          bytes, size_t(data.size())) == 1;
        // The second call sets length to the bytes really written, which may be fewer than the
        // reported maximum.
        signature.resize(qsizetype(length));
    }
    c.errClearError();
    if (!ok)
        throw QelConfigError(QStringLiteral("Signing with the service-account key failed"));
    return signature;
}

// Refuses credentials without the members the grant needs, before any request.
void checkCredentials(const QelJson& credentials) {
    // private_key_id is not required here: assertionFor simply leaves "kid" out when it is empty.
    for (const char* required : {"client_id", "private_key", "client_email"})
        if (member(credentials, required).isEmpty())
            throw QelConfigError(QStringLiteral("The service-account key has no \"%1\"")
                                     .arg(QLatin1String(required)));
}

// The signed JWT-bearer assertion (RFC 7523) for the cloud-platform scope.
QByteArray assertionFor(const QelJson& credentials, const QString& tokenUri,
                        const QString& scope) {
    // Read once, so that "exp" is exactly 3600 seconds after "iat".
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QelJson header = {{"alg", "RS256"}, {"typ", "JWT"}};
    if (const QString keyId = member(credentials, "private_key_id"); !keyId.isEmpty())
        header["kid"] = keyId.toStdString();
    const QelJson claims = {{"iss", member(credentials, "client_email").toStdString()},
                            {"scope", scope.toStdString()},
                            {"aud", tokenUri.toStdString()},
                            {"iat", now},
                            {"exp", now + 3600}};
    // The signature covers these exact bytes, so the same string is both signed and sent.
    // Serialising the JSON a second time could change it and invalidate the signature.
    const QByteArray signingInput =
        base64Url(QelJsonRead::dump(header)) + '.' + base64Url(QelJsonRead::dump(claims));
    return signingInput + '.' +
           base64Url(signRs256(member(credentials, "private_key"), signingInput));
}

QByteArray grantBody(const QByteArray& assertion) {
    // The colons of the grant type must be escaped in a form body ("urn%3Aietf%3A..."). The
    // assertion holds only base64url characters and dots, which pass through unchanged.
    return "grant_type=" + QUrl::toPercentEncoding("urn:ietf:params:oauth:grant-type:jwt-bearer") +
           "&assertion=" + QUrl::toPercentEncoding(QString::fromLatin1(assertion));
}

// HTTPS, or plain HTTP to this machine only: the assertion is a credential.
void checkTokenUri(const QUrl& url) {
    // QHostAddress parses literals and does no name lookup, so a host name other than "localhost"
    // gives a null address and does not count as loopback.
    const QHostAddress address(url.host());
    const bool loopback =
        url.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
    if (!url.isValid() || url.host().isEmpty() ||
        !(url.scheme() == QLatin1String("https") ||
          (url.scheme() == QLatin1String("http") && loopback)))
        throw QelConfigError(
            QStringLiteral("The OAuth 2.0 token endpoint must be an HTTPS address, not %1")
                .arg(url.toString(QUrl::RemoveUserInfo)));
}

} // namespace

QelFirebaseCloud& QelFirebaseCloud::instance() {
    static QelFirebaseCloud cloud;
    return cloud;
}

QCoro::Task<> QelFirebaseCloud::initialize() {
    co_await initialize(QelGoogleAccount::instance(), QelSettings::instance().googleTokenUri);
}

// Having no key configured is a normal outcome and returns quietly. Once a key is configured, a
// failure to read it or to get a token reaches the caller as an exception.
QCoro::Task<> QelFirebaseCloud::initialize(QelGoogleAccount& account, QString tokenUri) {
    if (!account.isConfigured()) {
        qCInfo(lcDiag).noquote()
            << "QelFirebaseCloud no service-account key is configured - skipping the client";
        co_return;
    }
    // A named file that is missing or unreadable stops start-up with its name.
    const QelGoogleAccount::Creds creds = account.creds();
    co_await obtainAuthenticatedClient(creds, tokenUri); // nothing later needs the client
}

QCoro::Task<QelGoogleAuthClient> QelFirebaseCloud::obtainAuthenticatedClient() {
    co_return co_await obtainAuthenticatedClient(QelGoogleAccount::instance().creds(),
                                                 QelSettings::instance().googleTokenUri);
}

QCoro::Task<QelGoogleAuthClient>
QelFirebaseCloud::obtainAuthenticatedClient(const QelGoogleAccount::Creds& creds,
                                            const QString& tokenUri,
                                            std::chrono::milliseconds timeout) {
    // Both reference parameters are read only before the first co_await; after it the coroutine
    // works from its own locals.
    const QelJson credentials = credentialsMap(creds);
    checkCredentials(credentials);
    const QUrl url(tokenUri);
    checkTokenUri(url);
    const QByteArray assertion = assertionFor(credentials, tokenUri, cloudPlatformScope());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    request.setTransferTimeout(int(timeout.count()));
    // A redirect is not followed, so the assertion is not passed on to another address. A 302
    // comes back as its own status and is thrown below as a QelHttpStatusError.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(
        QelNetworkManager::instance()->post(request, grantBody(assertion)));
    co_await qCoro(reply.get()).waitForFinished();
    // Without an HTTP answer the attribute is unset and converts to 0, which covers time-outs and
    // TLS failures as well as an unreachable host.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The form of the address used in logs and errors: a query or user info in the configured
    // address stays out of them.
    const QString where = url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    qCInfo(lcHttp).noquote() << "POST" << where << status;
    if (status == 0)
        throw QelTransportError(
            QStringLiteral("The OAuth 2.0 token endpoint %1 cannot be reached: %2")
                .arg(where, reply->errorString()));
    QelJson answer;
    // A body that does not parse is held as null so that the status is judged first: a 502 with an
    // HTML page is reported as status 502 with an empty reason, not as a format error.
    try {
        answer = QelJsonRead::parse(reply->readAll());
    } catch (const QelError&) {
        answer = nullptr;
    }
    if (status < 200 || status > 299) {
        QString reason;
        if (answer.is_object()) {
            reason = QelJsonRead::optionalString(answer, "error").value_or(QString());
            // With both members present the reason reads like "invalid_grant: " followed by the
            // description.
            if (auto d = QelJsonRead::optionalString(answer, "error_description"))
                reason += QStringLiteral(": ") + *d;
        }
        throw QelHttpStatusError(status, where, reason);
    }
    QelJsonRead::object(answer, "OAuth 2.0 token answer");
    const QString accessToken = QelJsonRead::string(answer, "access_token");
    if (accessToken.isEmpty())
        throw QelFormatError(QStringLiteral("The OAuth 2.0 token answer has no access token"));
    const QelJson& expiresIn = QelJsonRead::member(answer, "expires_in");
    // A missing lifetime, or one that is not a JSON integer, counts as an hour.
    const qint64 lifetime = expiresIn.is_number_integer() ? expiresIn.get<qint64>() : 3600;
    // The expiry is counted from the moment the answer is processed, by the local clock.
    co_return QelGoogleAuthClient(
        accessToken, QelJsonRead::optionalString(answer, "token_type").value_or("Bearer"),
        QDateTime::currentDateTimeUtc().addSecs(lifetime), QStringList(cloudPlatformScope()));
}
