/*
 * Sends chat requests through the shared transport, marking each body as JSON and logging only
 * body sizes.
 */
#include "qel_open_ai/client/qel_gpt_http_client.h"

QelGptHttpClient::QelGptHttpClient(QString baseUrl, QelGptHttpTimeouts timeouts, QObject* parent)
    : QObject(parent),
      _transport(new QelHttpTransport(
          std::move(baseUrl), timeouts,
          QelHttpLog(QStringLiteral("QelGptHttpClient"), timeouts, QelHttpLog::Bodies::SizeOnly),
          this)) {}

QCoro::Task<QNetworkReply*> QelGptHttpClient::postStream(QString path, QByteArray jsonBody,
                                                         QList<QelLog::Header> headers,
                                                         QelRequestHandle handle) {
    // The list is this call's own copy, so the caller's stays unchanged; the content type goes
    // ahead of the caller's headers.
    headers.prepend({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    return _transport->open(std::move(path), std::move(jsonBody), std::move(headers),
                            std::move(handle));
}
