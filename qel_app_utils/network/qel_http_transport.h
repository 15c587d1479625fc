#pragma once

#include "qel_app_utils/network/qel_http_log.h"
#include "qel_app_utils/utils/json_read.h"
#include "qel_app_utils/utils/qel_error_ptr.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_app_utils/utils/qel_request_handle.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

// A finished 2xx response.
struct QelHttpResponse {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    // The decoded body when the content type is JSON; otherwise absent and the body is text.
    std::optional<QelJson> json;
    QString text() const { return QString::fromUtf8(body); }
};

// HTTP POSTs to one base URL, as every client of the backend sends them: a connect time-out
// until the request is out, then a receive time-out that restarts with each piece of the
// answer; only statuses 200..299 accepted, redirects refused like any other status (a secret
// header never follows one); failures told in QelHttpFailure's words and written to the
// request log with their technical detail. Requests go through QelNetworkManager's manager.
// Requests still in flight when it is destroyed are aborted (their connections close) and fail
// as abandoned; an owner that wants them to run on keeps it alive meanwhile.
class QelHttpTransport : public QObject {
    Q_OBJECT
public:
    QelHttpTransport(QString baseUrl, QelHttpTimeouts timeouts, QelHttpLog log,
                     QObject* parent = nullptr);

    const QString& baseUrl() const { return _baseUrl; }
    const QelHttpTimeouts& timeouts() const { return _timeouts; }
    const QelHttpLog& log() const { return _log; }

    // POSTs body to baseUrl + path with exactly these headers (an empty value goes out as an
    // empty header). Completes once the status and headers have arrived with 200..299 and
    // hands over the reply (deleted with this transport at the latest), whose body is then
    // read as it comes (the receive time-out keeps running for each piece; failureOf() tells
    // how it ended).
    // Throws QelTimeoutError, QelTransportError or QelHttpStatusError (with the reason that a
    // refusal's body gives, waited for under the receive time-out). Cancelling `handle` while
    // the status and headers are awaited closes this request's connection at once, and open()
    // fails as abandoned; a body already handed over belongs to its reader.
    QCoro::Task<QNetworkReply*> open(QString path, QByteArray body, QList<QelLog::Header> headers,
                                     QelRequestHandle handle = {});
    // open(), then the whole body. With decodeBody, a JSON content type must come with JSON
    // that parses (QelFormatError otherwise).
    QCoro::Task<QelHttpResponse> post(QString path, QByteArray body, QList<QelLog::Header> headers,
                                      bool decodeBody = true);

    // The failure a finished (or aborted) reply stands for, or null when it ended well; body
    // is a refusal's body, whose reason becomes the text. A refusal stays a refusal even when
    // its body then stalls.
    static QelErrorPtr failureOf(QNetworkReply* reply, const QByteArray& body = {});
    // That failure in technical terms, for the request log.
    static QString detailOf(QNetworkReply* reply);

private:
    void _watchTimeouts(QNetworkReply* reply) const;

    QString _baseUrl;
    QelHttpTimeouts _timeouts;
    QelHttpLog _log;
};
