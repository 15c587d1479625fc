#include "qel_app_utils/network/qel_http_transport.h"

#include "qel_app_utils/network/qel_http_failure.h"
#include "qel_app_utils/network/qel_network_manager.h"

#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Set on a reply that a time-out aborted: the text people read, and the log's detail.
const char* const kTimeoutText = "qelTimeoutText";
const char* const kTimeoutDetail = "qelTimeoutDetail";
// Set on a reply that its owner gave up before it began.
const char* const kAbandoned = "qelAbandoned";

QVariant statusOf(const QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
}

bool isAccepted(const QVariant& status) {
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

// Waits until the reply has its status and headers (unless only its end will do), has
// finished, or is gone.
class ReplyAwaiter {
public:
    explicit ReplyAwaiter(QNetworkReply* reply, bool untilFinished = false)
        : _reply(reply), _untilFinished(untilFinished) {}

    bool await_ready() const {
        return !_reply || _reply->isFinished() || (!_untilFinished && statusOf(_reply).isValid());
    }

    void await_suspend(std::coroutine_handle<> handle) {
        auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
        auto resume = [handle, connections]() {
            if (connections->empty())
                return; // already resumed
            for (const auto& c : *connections)
                QObject::disconnect(c);
            connections->clear();
            handle.resume();
        };
        if (!_untilFinished)
            connections->push_back(
                QObject::connect(_reply, &QNetworkReply::metaDataChanged, resume));
        connections->push_back(QObject::connect(_reply, &QNetworkReply::finished, resume));
        connections->push_back(QObject::connect(_reply, &QObject::destroyed, resume));
    }

    void await_resume() const {}

private:
    QPointer<QNetworkReply> _reply;
    bool _untilFinished;
};

QelTransportError abandoned() {
    return QelTransportError(QelHttpFailure::text(QelHttpFailure::Kind::abandoned));
}

} // namespace

QelHttpTransport::QelHttpTransport(QString baseUrl, QelHttpTimeouts timeouts, QelHttpLog log,
                                   QObject* parent)
    : QObject(parent), _baseUrl(std::move(baseUrl)), _timeouts(timeouts), _log(std::move(log)) {}

void QelHttpTransport::_watchTimeouts(QNetworkReply* reply) const {
    auto* connectTimer = new QTimer(reply);
    auto* receiveTimer = new QTimer(reply);
    connectTimer->setSingleShot(true);
    receiveTimer->setSingleShot(true);
    connectTimer->setInterval(_timeouts.connect);
    receiveTimer->setInterval(_timeouts.receive);

    const auto stopOn = [reply](QTimer* timer, const QString& text, const QString& detail) {
        QObject::connect(timer, &QTimer::timeout, reply, [reply, text, detail] {
            reply->setProperty(kTimeoutText, text);
            reply->setProperty(kTimeoutDetail, detail);
            reply->abort();
        });
    };
    stopOn(connectTimer,
           QelHttpFailure::text(QelHttpFailure::Kind::connectTimeout, _timeouts.connect),
           QStringLiteral("no connection within ") + QelHttpLog::duration(_timeouts.connect));
    stopOn(receiveTimer,
           QelHttpFailure::text(QelHttpFailure::Kind::receiveTimeout, _timeouts.receive),
           QStringLiteral("nothing received for ") + QelHttpLog::duration(_timeouts.receive));

    // Once the request is out, the receive time-out takes over; every piece restarts it.
    auto sent = [connectTimer, receiveTimer] {
        if (connectTimer->isActive()) {
            connectTimer->stop();
            receiveTimer->start();
        }
    };
    auto received = [connectTimer, receiveTimer] {
        connectTimer->stop();
        receiveTimer->start();
    };
    QObject::connect(reply, &QNetworkReply::requestSent, reply, sent);
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, sent);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, received);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, received);
    QObject::connect(reply, &QNetworkReply::finished, reply, [connectTimer, receiveTimer] {
        connectTimer->stop();
        receiveTimer->stop();
    });
    connectTimer->start();
}

QCoro::Task<QNetworkReply*> QelHttpTransport::open(QString path, QByteArray body,
                                                   QList<QelLog::Header> headers,
                                                   QelRequestHandle handle) {
    QNetworkRequest request(QUrl(_baseUrl + path));
    // Time-outs are watched per reply (connect, then receive restarting with each piece): Qt's
    // own transfer time-out, which cannot tell the two apart, stays off. Redirects are answers
    // outside 200..299 like any other: a token or key never follows one.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers) // an empty value is still sent, as an empty header
        request.setRawHeader(name, value.isNull() ? QByteArray("") : value);
    _log.request(request, headers, body);

    // Deleted with this transport at the latest, which ends this wait as abandoned.
    QPointer<QNetworkReply> reply = QelNetworkManager::post(request, body, this);
    _watchTimeouts(reply);
    // Copies: the transport may be gone by the time the headers arrive.
    const QUrl url = request.url();
    const QelHttpLog log = _log;
    // Given up before its headers: its connection closes, the backend stops working on it.
    handle.onCancel([reply] {
        if (!reply || reply->isFinished())
            return;
        reply->setProperty(kAbandoned, true);
        reply->abort();
    });

    co_await ReplyAwaiter(reply);
    handle.onCancel({}); // the body, if any, is its reader's to stop
    if (!reply)
        throw abandoned();
    const QVariant status = statusOf(reply);
    if (status.isValid())
        log.response(*reply);
    // What happens to the body from here on is the reader's to report.
    if (isAccepted(status) && !reply->property(kTimeoutText).isValid() &&
        !reply->property(kAbandoned).isValid())
        co_return reply.data();

    QByteArray refusal;
    if (status.isValid() && !isAccepted(status)) {
        // A refusal's body may carry the backend's reason; the receive time-out still bounds
        // the wait for it.
        co_await ReplyAwaiter(reply, true);
        if (!reply)
            throw abandoned();
        refusal = reply->readAll();
        log.responseBody(refusal,
                         QelHttpFailure::isJsonContentType(
                             reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()));
    }
    QelErrorPtr failure = failureOf(reply, refusal);
    if (!failure)
        failure = std::make_shared<QelTransportError>(
            QelHttpFailure::text(QelHttpFailure::Kind::closedEarly));
    log.failure(url, *failure, detailOf(reply));
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
    qelRaise(failure);
}

QCoro::Task<QelHttpResponse> QelHttpTransport::post(QString path, QByteArray body,
                                                    QList<QelLog::Header> headers,
                                                    bool decodeBody) {
    const QelHttpLog log = _log;
    QPointer<QNetworkReply> reply =
        co_await open(std::move(path), std::move(body), std::move(headers));
    co_await ReplyAwaiter(reply, true);
    if (!reply)
        throw abandoned();
    reply->deleteLater();

    QelHttpResponse response;
    response.status = statusOf(reply).toInt();
    response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    response.body = reply->readAll();
    const bool json = QelHttpFailure::isJsonContentType(response.contentType);
    log.responseBody(response.body, json);
    if (const QelErrorPtr failure = failureOf(reply)) {
        log.failure(reply->url(), *failure, detailOf(reply));
        qelRaise(failure);
    }
    if (json && decodeBody) {
        try {
            // Malformed UTF-8 becomes the replacement character before parsing.
            response.json = QelJsonRead::parse(QString::fromUtf8(response.body).toUtf8());
        } catch (const QelError& parseError) {
            const QelFormatError error(
                QelHttpFailure::text(QelHttpFailure::Kind::unexpectedAnswer));
            log.failure(reply->url(), error, parseError.description());
            throw error;
        }
    }
    co_return response;
}

QelErrorPtr QelHttpTransport::failureOf(QNetworkReply* reply, const QByteArray& body) {
    if (reply->property(kAbandoned).isValid())
        return std::make_shared<QelTransportError>(
            QelHttpFailure::text(QelHttpFailure::Kind::abandoned));
    const QVariant status = statusOf(reply);
    if (status.isValid() && !isAccepted(status))
        return std::make_shared<QelHttpStatusError>(QelHttpFailure::statusError(
            status.toInt(), reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
            body));
    const QVariant timeout = reply->property(kTimeoutText);
    if (timeout.isValid())
        return std::make_shared<QelTimeoutError>(timeout.toString());
    if (reply->error() != QNetworkReply::NoError)
        return std::make_shared<QelTransportError>(
            QelHttpFailure::text(QelHttpFailure::transportKind(reply->error())));
    return nullptr;
}

QString QelHttpTransport::detailOf(QNetworkReply* reply) {
    if (reply->property(kAbandoned).isValid())
        return QStringLiteral("given up before the answer began");
    const QVariant status = statusOf(reply);
    if (status.isValid() && !isAccepted(status))
        return QStringLiteral("HTTP %1").arg(status.toInt());
    const QVariant timeout = reply->property(kTimeoutDetail);
    return timeout.isValid() ? timeout.toString() : reply->errorString();
}
