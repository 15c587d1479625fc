#include "qel_open_ai/qel_gpt_api/qel_gpt_api.h"

QelGptApi::QelGptApi(QString apiKey, QString host, QelOpenAiChatOptions options,
                     QelGptHttpTimeouts timeouts, QObject* parent)
    : QObject(parent), _apiKey(std::move(apiKey)), _host(std::move(host)), _options(options),
      _timeouts(timeouts) {}

QelGptHttpClient* QelGptApi::http() {
    if (!_http)
        _http = new QelGptHttpClient(_host, _timeouts, this);
    return _http;
}

void QelGptApi::cancelRequest() {
    if (_http)
        _http->abortOpening();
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

QCoro::Task<QelChatStream*> QelGptApi::requestStream(QList<QelSdkMessage> messages) {
    const QByteArray body = QelJsonRead::dump(_buildRequestBody(messages));
    QList<QelLog::Header> headers{
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("text/event-stream")},
        {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")},
        {QByteArrayLiteral("api_key"), _apiKey.toUtf8()},
    };
    QelGptHttpClient* client = http();
    const QelHttpLog log = client->_logger();
    QPointer<QelGptApi> self(this);
    QNetworkReply* reply = co_await client->postStream(chatPath(), headers, body);
    // The reply lives under this client, so a reply in hand means the client is still here.
    co_return new QelChatStream(reply, log, self.data());
}
