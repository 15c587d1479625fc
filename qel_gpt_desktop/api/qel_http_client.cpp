#include "qel_gpt_desktop/api/qel_http_client.h"

namespace {

// Deleted later: the last owner may be a request finishing inside the transport's signal.
void deleteLater(QelHttpTransport* transport) {
    transport->deleteLater();
}

} // namespace

QelHttpClient::QelHttpClient(QString baseUrl, std::chrono::milliseconds connectTimeout,
                             std::chrono::milliseconds receiveTimeout) {
    const QelHttpTimeouts timeouts{connectTimeout, receiveTimeout};
    _transport.reset(new QelHttpTransport(std::move(baseUrl), timeouts,
                                          QelHttpLog(QStringLiteral("QelHttpClient"), timeouts,
                                                     QelHttpLog::Bodies::Redacted)),
                     deleteLater);
}

QCoro::Task<QelHttpResponse> QelHttpClient::post(QString path, QByteArray body,
                                                 QList<Header> headers, bool decodeBody) const {
    // The request keeps the transport alive: the owner may go away while we wait.
    const std::shared_ptr<QelHttpTransport> transport = _transport;
    co_return co_await transport->post(std::move(path), std::move(headers), std::move(body),
                                       decodeBody);
}
