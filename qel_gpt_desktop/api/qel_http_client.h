#pragma once

#include "qel_app_utils/network/qel_http_transport.h"
#include "qel_app_utils/utils/qel_log.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

// The backend's HTTP client for account and billing calls: the shared transport, with JSON
// bodies in the request log (secrets redacted). Requests still in flight when it is destroyed
// are aborted; a caller whose request must run to its end keeps the client alive meanwhile.
class QelHttpClient {
public:
    using Header = QelLog::Header;

    explicit QelHttpClient(QString baseUrl,
                           std::chrono::milliseconds connectTimeout = std::chrono::seconds(30),
                           std::chrono::milliseconds receiveTimeout = std::chrono::seconds(120));

    const QString& baseUrl() const { return _transport->baseUrl(); }

    // POSTs body to baseUrl + path with exactly these headers. Fails with QelTimeoutError,
    // QelTransportError, QelHttpStatusError (outside 200..299) or, when the body is decoded,
    // QelFormatError (malformed JSON under a JSON content type).
    QCoro::Task<QelHttpResponse> post(QString path, QByteArray body, QList<Header> headers,
                                      bool decodeBody = true) const;

private:
    struct DeleteLater {
        void operator()(QelHttpTransport* transport) const;
    };
    std::unique_ptr<QelHttpTransport, DeleteLater> _transport;
};
