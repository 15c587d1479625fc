/*
 * Writes one client's requests, answers and failures to the log category, hiding secrets on the
 * way. Summary lines are written in every build; headers and bodies follow only where kDetails is
 * true. Header lists pass through redactHeaders and bodies through _bodyText, so new output of
 * either kind must take the same path. The object is not changed by logging, and a copy of it can
 * log on its own.
 */
#include "qel_app_utils/network/qel_http_log.h"

#include "qel_app_utils/network/qel_http_failure.h"
#include "qel_app_utils/utils/json_read.h"

namespace {

// Headers and bodies only in debug builds: release logs say what was asked and how it ended.
#ifdef NDEBUG
constexpr bool kDetails = false;
#else
// A constant rather than conditional code at each use, so the detailed branches are compiled in
// release builds as well.
constexpr bool kDetails = true;
#endif

bool isSecret(const std::string& name) {
    return name == "api_key" || name == "user_token";
}

// Works in place and at any depth, so the caller must pass a copy it can spare. In
// {"a":[{"api_key":"x"}]} it goes through the object and the array before it replaces "x".
void redact(QelJson& json) {
    if (json.is_object()) {
        for (auto& [key, value] : json.items()) {
            // The whole value goes, even if it is an object or array, so nothing nested in it is
            // left to visit.
            if (isSecret(key))
                value = QelLog::redacted().toStdString();
            else
                redact(value);
        }
    } else if (json.is_array()) {
        for (QelJson& element : json)
            redact(element);
    }
}

} // namespace

QString QelHttpLog::safeUrl(const QUrl& url) {
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Only whole seconds are shortened: 2000 gives "2 s", 1500 stays "1500 ms" and 0 gives "0 s".
QString QelHttpLog::duration(std::chrono::milliseconds ms) {
    return ms.count() % 1000 == 0 ? QStringLiteral("%1 s").arg(ms.count() / 1000)
                                  : QStringLiteral("%1 ms").arg(ms.count());
}

QString QelHttpLog::_bodyText(const QByteArray& body, bool json) const {
    if (json && _bodies == Bodies::Redacted) {
        try {
            QelJson value = QelJsonRead::parse(body);
            redact(value);
            return QString::fromUtf8(QelJsonRead::dump(value));
        } catch (const QelError&) {
            // Not quoted: a body that does not parse may hold a secret we cannot find.
        }
    }
    // Reached for a body that is not JSON, for SizeOnly, and after a failed parse.
    return QStringLiteral("<%1 bytes>").arg(body.size());
}

void QelHttpLog::request(const QNetworkRequest& request, const QList<QelLog::Header>& headers,
                         const QByteArray& body) const {
    // The method and "redirects refused" are fixed words, not read from the request, so the caller
    // must really send a POST with redirects off.
    qCInfo(lcHttp).noquote() << _client + QStringLiteral(" request: POST")
                             << safeUrl(request.url()) << "connectTimeout"
                             << duration(_timeouts.connect) << "receiveTimeout"
                             << duration(_timeouts.receive) << "redirects refused";
    if (!kDetails)
        return;
    for (const auto& [name, value] : QelLog::redactHeaders(headers, {"user_token", "api_key"}))
        qCDebug(lcHttp).noquote() << _client + QStringLiteral(" request header:")
                                  << name + ": " + value;
    qCDebug(lcHttp).noquote() << _client + QStringLiteral(" request body:")
                              << _bodyText(body, QelHttpFailure::isJsonContentType(
                                                     request.rawHeader("Content-Type")));
}

void QelHttpLog::response(const QNetworkReply& reply) const {
    // Without a status attribute toInt() would give 0, so callers check that a status has arrived
    // first.
    qCInfo(lcHttp).noquote() << _client + QStringLiteral(" response:")
                             << reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                             << safeUrl(reply.url());
    if (!kDetails)
        return;
    QList<QelLog::Header> headers;
    for (const auto& pair : reply.rawHeaderPairs())
        headers.append({pair.first, pair.second});
    for (const auto& [name, value] : QelLog::redactHeaders(headers, {"user_token", "api_key"}))
        qCDebug(lcHttp).noquote() << _client + QStringLiteral(" response header:")
                                  << name + ": " + value;
}

void QelHttpLog::responseBody(const QByteArray& body, bool json) const {
    if (kDetails)
        qCDebug(lcHttp).noquote() << _client + QStringLiteral(" response body:")
                                  << _bodyText(body, json);
}

// A warning, written in release builds too; the technical detail stands before the bar, the text
// people see after it.
void QelHttpLog::failure(const QUrl& url, const QelError& error, const QString& detail) const {
    qCWarning(lcHttp).noquote() << _client + QStringLiteral(" failure:") << safeUrl(url)
                                << error.typeName() << detail << "|" << error.description();
}
