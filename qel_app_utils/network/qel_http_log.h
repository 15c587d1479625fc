#pragma once

#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_log.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>

// Time-outs of an HTTP client; tests pass short ones.
struct QelHttpTimeouts {
    // Longest wait for the connection (and the request to go out).
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    // Longest wait for the response to begin and then for each next piece of the body.
    std::chrono::milliseconds receive{std::chrono::seconds(120)};
};

// One client's request log on lcHttp: a line for each request, response and failure (method,
// address without user info or query, time-outs, status, what went wrong). Debug builds add
// the headers and the bodies. The values of "user_token" and "api_key", as headers or as JSON
// members, are written as <redacted>; a body the client does not allow (a conversation) or
// that is not JSON is written by its size only.
class QelHttpLog {
public:
    enum class Bodies { Redacted, SizeOnly };

    QelHttpLog(QString client, QelHttpTimeouts timeouts, Bodies bodies)
        : _client(std::move(client)), _timeouts(timeouts), _bodies(bodies) {}

    void request(const QNetworkRequest& request, const QList<QelLog::Header>& headers,
                 const QByteArray& body) const;
    // The status and headers, once they have arrived.
    void response(const QNetworkReply& reply) const;
    // A response's whole body; json: its content type is JSON.
    void responseBody(const QByteArray& body, bool json) const;
    // detail: what went wrong in technical terms, beside the text people are shown.
    void failure(const QUrl& url, const QelError& error, const QString& detail) const;

    // The URL as written: no user info, no query (either may carry a secret).
    static QString safeUrl(const QUrl& url);
    // "30 s", "400 ms".
    static QString duration(std::chrono::milliseconds ms);

private:
    QString _bodyText(const QByteArray& body, bool json) const;

    QString _client;
    QelHttpTimeouts _timeouts;
    Bodies _bodies;
};
