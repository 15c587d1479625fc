#pragma once

#include "qel_app_utils/network/qel_http_transport.h"
#include "qel_app_utils/utils/qel_log.h"

#include <QCoroTask>
#include <QNetworkReply>
#include <QObject>

// Time-outs of the chat client.
using QelGptHttpTimeouts = QelHttpTimeouts;

// The chat client's HTTP connection: the shared transport with a log that never writes a
// body (the conversation). Requests still in flight when it is destroyed are aborted.
class QelGptHttpClient : public QObject {
    Q_OBJECT
public:
    explicit QelGptHttpClient(QString baseUrl, QelGptHttpTimeouts timeouts = {},
                              QObject* parent = nullptr);

    const QelHttpLog& _logger() const { return _transport->log(); }

    // POSTs a JSON body to path under the base URL; completes once the response headers have
    // arrived with a status 200..299 and hands over the reply, whose body is then read as it
    // comes (the receive time-out keeps running for each piece). Throws QelTimeoutError,
    // QelHttpStatusError or QelTransportError otherwise. `handle` gives the request up until
    // its answer begins (see QelHttpTransport::open).
    QCoro::Task<QNetworkReply*> postStream(QString path, QByteArray jsonBody,
                                           QList<QelLog::Header> headers,
                                           QelRequestHandle handle = {});

private:
    QelHttpTransport* _transport;
};
