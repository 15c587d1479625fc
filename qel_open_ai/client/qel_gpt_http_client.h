#pragma once

#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_open_ai/client/qel_gpt_http_logger.h"
#include "qel_open_ai/utils/qel_error_ptr.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

// Time-outs of the chat client; tests pass short ones.
struct QelGptHttpTimeouts {
    // Longest wait for the connection (and the request to go out).
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    // Longest wait for the response to begin and then for each next piece of the body.
    std::chrono::milliseconds receive{std::chrono::seconds(120)};
};

// HTTP connection settings of the chat client and the platform client they configure.
class QelGptHttpClient : public QObject {
    Q_OBJECT
public:
    explicit QelGptHttpClient(QString baseUrl, QelGptHttpTimeouts timeouts = {},
                              QObject* parent = nullptr);

    const QString& baseUrl() const { return _baseUrl; }
    std::chrono::milliseconds connectTimeout() const { return _timeouts.connect; }
    std::chrono::milliseconds receiveTimeout() const { return _timeouts.receive; }
    const QelGptHttpLogger& _logger() const { return _log; }

    // POSTs a JSON body to path under the base URL; completes once the response headers have
    // arrived with a status 200..299 and hands over the reply, whose body is then read as it
    // comes (the receive time-out keeps running for each piece). Throws QelTimeoutError,
    // QelHttpStatusError or QelTransportError otherwise.
    QCoro::Task<QNetworkReply*> postStream(QString path, QList<QelLog::Header> headers,
                                           QByteArray jsonBody);

    // The failure a finished (or aborted) reply stands for, or null when it ended well; body is
    // a refusal's body, whose reason becomes the text.
    static QelErrorPtr failureOf(QNetworkReply* reply, const QByteArray& body = {});

private:
    QNetworkAccessManager* _buildClient();
    void _watchTimeouts(QNetworkReply* reply);

    QString _baseUrl;
    QelGptHttpTimeouts _timeouts;
    QelGptHttpLogger _log;
    QNetworkAccessManager* _client;
};
