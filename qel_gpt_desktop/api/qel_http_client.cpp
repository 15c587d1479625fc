/*
 * Wraps one QelHttpTransport, built with the client and released through the event loop, and
 * passes each POST straight to it.
 */
#include "qel_gpt_desktop/api/qel_http_client.h"

// Later: the client's last owner may be a request finishing inside a reply's signal.
void QelHttpClient::DeleteLater::operator()(QelHttpTransport* transport) const {
    // Deletion waits for the event loop, so a signal still being delivered finishes on a live
    // transport.
    transport->deleteLater();
}

QelHttpClient::QelHttpClient(QString baseUrl, std::chrono::milliseconds connectTimeout,
                             std::chrono::milliseconds receiveTimeout) {
    const QelHttpTimeouts timeouts{connectTimeout, receiveTimeout};
    // The log gets the same time-outs as the transport it reports on.
    _transport.reset(new QelHttpTransport(std::move(baseUrl), timeouts,
                                          QelHttpLog(QStringLiteral("QelHttpClient"), timeouts,
                                                     QelHttpLog::Bodies::Redacted)));
}

QCoro::Task<QelHttpResponse> QelHttpClient::post(QString path, QByteArray body,
                                                 QList<Header> headers, bool decodeBody) const {
    return _transport->post(std::move(path), std::move(body), std::move(headers), decodeBody);
}
