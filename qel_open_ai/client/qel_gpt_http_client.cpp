#include "qel_open_ai/client/qel_gpt_http_client.h"

#include "qel_open_ai/client/qel_http_failure.h"

#include <QTimer>

#include <coroutine>
#include <vector>

namespace {

const char* const kTimeoutText = "qelTimeoutText";

bool headersArrived(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Waits until the reply has its status and headers (unless only its end will do), has
// finished, or is gone.
class HeadersAwaiter {
public:
    explicit HeadersAwaiter(QNetworkReply* reply, bool untilFinished = false)
        : _reply(reply), _untilFinished(untilFinished) {}

    bool await_ready() const {
        return !_reply || _reply->isFinished() || (!_untilFinished && headersArrived(_reply));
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

} // namespace

QelGptHttpClient::QelGptHttpClient(QString baseUrl, QelGptHttpTimeouts timeouts, QObject* parent)
    : QObject(parent), _baseUrl(std::move(baseUrl)), _timeouts(timeouts),
      _log({timeouts.connect, timeouts.receive}), _client(_buildClient()) {}

QNetworkAccessManager* QelGptHttpClient::_buildClient() {
    auto* client = new QNetworkAccessManager(this);
    // Time-outs are watched per reply (connect, then receive restarting with each piece);
    // Qt's own transfer time-out cannot tell the two apart.
    client->setTransferTimeout(0);
    return client;
}

void QelGptHttpClient::_watchTimeouts(QNetworkReply* reply) {
    auto* connectTimer = new QTimer(reply);
    auto* receiveTimer = new QTimer(reply);
    connectTimer->setSingleShot(true);
    receiveTimer->setSingleShot(true);
    connectTimer->setInterval(_timeouts.connect);
    receiveTimer->setInterval(_timeouts.receive);

    const QString connectText = QelHttpFailure::connectTimeout(_timeouts.connect);
    const QString receiveText = QelHttpFailure::receiveTimeout(_timeouts.receive);
    QObject::connect(connectTimer, &QTimer::timeout, reply, [reply, connectText] {
        reply->setProperty(kTimeoutText, connectText);
        reply->abort();
    });
    QObject::connect(receiveTimer, &QTimer::timeout, reply, [reply, receiveText] {
        reply->setProperty(kTimeoutText, receiveText);
        reply->abort();
    });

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

QCoro::Task<QNetworkReply*> QelGptHttpClient::postStream(QString path,
                                                         QList<QelLog::Header> headers,
                                                         QByteArray jsonBody) {
    QNetworkRequest request(QUrl(_baseUrl + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto& [name, value] : headers) // an empty value is still sent, as an empty header
        request.setRawHeader(name, value.isNull() ? QByteArray("") : value);
    _log.request("POST", request);

    QPointer<QNetworkReply> reply = _client->post(request, jsonBody);
    _watchTimeouts(reply);
    // Copies: the client may be gone by the time the headers arrive.
    const QUrl url = request.url();
    const QelGptHttpLogger log = _log;

    co_await HeadersAwaiter(reply);
    if (!reply)
        throw QelTransportError(QelHttpFailure::abandoned());

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool accepted = status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
    if (accepted && !reply->property(kTimeoutText).isValid()) {
        // What happens to the body from here on is the stream's to report.
        log.response(url, status.toInt());
        co_return reply.data();
    }
    QByteArray body;
    if (status.isValid() && !accepted) {
        // A refusal's body may carry the backend's reason; the receive time-out still bounds
        // the wait for it.
        co_await HeadersAwaiter(reply, true);
        if (!reply)
            throw QelTransportError(QelHttpFailure::abandoned());
        body = reply->readAll();
    }
    QelErrorPtr failure = failureOf(reply, body);
    if (!failure)
        failure = std::make_shared<QelTransportError>(QelHttpFailure::closedEarly());
    log.failure(
        url, status.isValid()
                 ? QStringLiteral("HTTP %1 | %2").arg(status.toInt()).arg(failure->description())
                 : reply->errorString() + QStringLiteral(" | ") + failure->description());
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
    qelRaise(failure);
}

QelErrorPtr QelGptHttpClient::failureOf(QNetworkReply* reply, const QByteArray& body) {
    // A refusal stays a refusal even when its body then stalls.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        return std::make_shared<QelHttpStatusError>(QelHttpFailure::statusError(
            status.toInt(), reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
            body));
    const QVariant timeout = reply->property(kTimeoutText);
    if (timeout.isValid())
        return std::make_shared<QelTimeoutError>(timeout.toString());
    if (reply->error() != QNetworkReply::NoError)
        return std::make_shared<QelTransportError>(QelHttpFailure::transport(reply->error()));
    return nullptr;
}
