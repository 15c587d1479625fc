/*
 * Sends a conversation as one POST and hands back its answer as a stream. The messages become a
 * JSON body, the body becomes bytes, and the HTTP client made on first use posts them; the reply
 * is then wrapped in a QelChatStream that does the reading. The request is a coroutine with up to
 * two waits, during which this object may be destroyed, so QPointers stand in for `this` across
 * them.
 */
#include "qel_open_ai/qel_gpt_api/qel_gpt_api.h"

#include <QCoroFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>

QelGptApi::QelGptApi(QString apiKey, QString host, QelOpenAiChatOptions options,
                     QelGptHttpTimeouts timeouts, QObject* parent)
    : QObject(parent), _apiKey(std::move(apiKey)), _host(std::move(host)), _options(options),
      _timeouts(timeouts) {}

QelGptHttpClient* QelGptApi::http() {
    if (!_http)
        _http = new QelGptHttpClient(_host, _timeouts, this);
    return _http;
}

QelJson QelGptApi::_buildRequestBody(const QList<QelSdkMessage>& messages) const {
    QelJson list = QelJson::array();
    for (const QelSdkMessage& message : messages)
        list.push_back(message.toJson());
    QelJson data = QelJson::object();
    data["user"] = _user.toStdString();
    data["messages"] = std::move(list);
    data["n"] = _options.n();
    data["max_tokens"] = _options.maxTokens();
    QelJson body = QelJson::object();
    body["data"] = std::move(data);
    body["model"] = _model.toString().toStdString();
    return body;
}

namespace {

// Messages longer than this (in characters, all together) are written out as JSON on a worker
// thread: a pasted file of a megabyte takes a frame or so to escape.
constexpr qsizetype kWrittenHere = 64 * 1024;

// QPromise is move-only; sharing it makes the task copyable and keeps the promise alive until the
// worker has called finish().
QFuture<QByteArray> dumpElsewhere(QelJson json) {
    auto promise = std::make_shared<QPromise<QByteArray>>();
    QFuture<QByteArray> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, json = std::move(json)] {
        promise->addResult(QelJsonRead::dump(json));
        promise->finish();
    });
    return future;
}

} // namespace

// The messages are taken by value: the coroutine may be suspended after the caller's own list is
// gone.
QCoro::Task<QelChatStream*> QelGptApi::requestStream(QList<QelSdkMessage> messages,
                                                     QelRequestHandle handle) {
    qsizetype length = 0;
    // Only the contents are counted, in UTF-16 units: two messages of 40000 give 80000, over
    // 65536, and go to the worker, while exactly 65536 is still written here.
    for (const QelSdkMessage& message : messages)
        length += message.content().size();
    QByteArray body;
    if (length <= kWrittenHere) {
        body = QelJsonRead::dump(_buildRequestBody(messages));
    } else {
        // The body is built on this thread before the wait; only the dump runs elsewhere. After
        // the wait, members may be used only if the object still exists.
        QPointer<QelGptApi> alive(this);
        body = co_await dumpElsewhere(_buildRequestBody(messages));
        if (!alive)
            co_return nullptr;
    }
    QList<QelLog::Header> headers{
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("text/event-stream")},
        {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")},
        {QByteArrayLiteral("api_key"), _apiKey.toUtf8()},
    };
    QelGptHttpClient* client = http();
    // Copied before the wait, so that nothing is read through `client` afterwards.
    const QelHttpLog log = client->_logger();
    QPointer<QelGptApi> self(this);
    QNetworkReply* reply =
        co_await client->postStream(chatPath(), body, headers, std::move(handle));
    // The reply lives under this client, so a reply in hand means the client is still here.
    co_return new QelChatStream(reply, log, self.data());
}
