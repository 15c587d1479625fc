/*
 * Writes a log line for a chat request's start, its response status or its failure. The methods
 * share only the time-outs given at construction, and each one passes its URL through safeUrl
 * before writing it.
 */
#include "qel_open_ai/client/qel_gpt_http_logger.h"

#include "qel_app_utils/utils/qel_log.h"

namespace {

// Without a policy set on the request itself the result is "default"; a value outside the four
// cases gives "other".
QString redirectPolicyName(const QNetworkRequest& request) {
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    if (!policy.isValid())
        return QStringLiteral("default");
    switch (policy.toInt()) {
    case QNetworkRequest::ManualRedirectPolicy: return QStringLiteral("manual");
    case QNetworkRequest::NoLessSafeRedirectPolicy: return QStringLiteral("no-less-safe");
    case QNetworkRequest::SameOriginRedirectPolicy: return QStringLiteral("same-origin");
    case QNetworkRequest::UserVerifiedRedirectPolicy: return QStringLiteral("user-verified");
    }
    return QStringLiteral("other");
}

} // namespace

QString QelGptHttpLogger::safeUrl(const QUrl& url) {
    // For example, "/v1/chat?key=abc#top" is written as "/v1/chat".
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

void QelGptHttpLogger::request(const QByteArray& method, const QNetworkRequest& request) const {
    // An unset expiry falls back to 1 and counts as persistent; an expiry of 0 is logged as false.
    const bool keepAlive =
        request.attribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 1)
            .toInt() != 0;
    qCInfo(lcHttp).noquote()
        << QStringLiteral("QelGptHttpClient *** Request *** %1 %2 responseType=stream "
                          "redirects=%3 persistentConnection=%4 connectTimeout=%5ms "
                          "receiveTimeout=%6ms sendTimeout=none extra={}")
               .arg(QString::fromLatin1(method), safeUrl(request.url()),
                    redirectPolicyName(request), keepAlive ? "true" : "false")
               .arg(_settings.connectTimeout.count())
               .arg(_settings.receiveTimeout.count());
}

void QelGptHttpLogger::response(const QUrl& url, int status) const {
    // The URL is filled in last, so a percent sequence in it is not taken for a placeholder.
    qCInfo(lcHttp).noquote() << QStringLiteral("QelGptHttpClient *** Response *** %1 %2")
                                    .arg(status)
                                    .arg(safeUrl(url));
}

void QelGptHttpLogger::failure(const QUrl& url, const QString& errorText) const {
    // One arg call fills both places, so the error text cannot land in a percent sequence of the
    // URL.
    qCWarning(lcHttp).noquote() << QStringLiteral("QelGptHttpClient *** Failure *** %1: %2")
                                       .arg(safeUrl(url), errorText);
}
