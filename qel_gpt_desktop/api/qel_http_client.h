#pragma once

#include "qel_app_utils/utils/json_read.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// A finished 2xx response.
struct QelHttpResponse {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    // The decoded body when the content type is JSON; otherwise absent and the body is text.
    std::optional<QelJson> json;
    QString text() const { return QString::fromUtf8(body); }
};

// The configured HTTP client of the backend: base URL, connect and receive time-outs and the
// request log. Requests still in flight when it is destroyed run to their end.
class QelHttpClient {
public:
    using Header = QPair<QByteArray, QByteArray>;

    explicit QelHttpClient(QString baseUrl,
                           std::chrono::milliseconds connectTimeout = std::chrono::seconds(30),
                           std::chrono::milliseconds receiveTimeout = std::chrono::seconds(120));
    ~QelHttpClient();
    QelHttpClient(const QelHttpClient&) = delete;
    QelHttpClient& operator=(const QelHttpClient&) = delete;

    const QString& baseUrl() const { return _baseUrl; }
    qint64 connectTimeoutSeconds() const;
    qint64 receiveTimeoutSeconds() const;

    // POSTs body to baseUrl + path with exactly these headers. Fails with QelTimeoutError,
    // QelTransportError, QelHttpStatusError (outside 200..299) or, when the body is decoded,
    // QelFormatError (malformed JSON under a JSON content type).
    QCoro::Task<QelHttpResponse> post(QString path, QByteArray body, QList<Header> headers,
                                      bool decodeBody = true) const;

    // "application/json", "text/json" or any "…+json", parameters and case ignored.
    static bool isJsonContentType(const QByteArray& contentType);

    struct Client;
    struct RequestLog;

private:
    void _buildClient();
    // The request log stage; none in release builds, where nothing is logged.
    static std::shared_ptr<const RequestLog> _logger();

    QString _baseUrl;
    std::chrono::milliseconds _connectTimeout;
    std::chrono::milliseconds _receiveTimeout;
    std::shared_ptr<Client> _client;
};
