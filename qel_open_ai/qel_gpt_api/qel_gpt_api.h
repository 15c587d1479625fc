#pragma once

#include "qel_open_ai/client/qel_gpt_http_client.h"
#include "qel_open_ai/open_ai/chat_completions/qel_open_ai_chat_options.h"
#include "qel_open_ai/qel_gpt_api/qel_chat_stream.h"
#include "qel_open_ai/sdk/qel_api_model.h"
#include "qel_open_ai/sdk/qel_sdk_message.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

// The chat client of one conversation: posts the conversation to the backend's chat endpoint
// and hands back the streamed answer. One request at a time.
class QelGptApi : public QObject {
    Q_OBJECT
public:
    QelGptApi(QString apiKey, QString host, QelOpenAiChatOptions options,
              QelGptHttpTimeouts timeouts = {}, QObject* parent = nullptr);

    static QString chatPath() { return QStringLiteral("/gpts/qel_gpt_api/chat"); }

    const QString& apiKey() const { return _apiKey; }
    const QString& host() const { return _host; }
    QelApiModel model() const { return _model; }
    const QString& user() const { return _user; }
    const QelOpenAiChatOptions& options() const { return _options; }
    // Takes effect with the next request.
    void setOptions(const QelOpenAiChatOptions& options) { _options = options; }

    // The HTTP client, made on first use and kept.
    QelGptHttpClient* http();

    // Completes once the response headers have arrived, with the answer's stream (a child of
    // this client; the listener may deleteLater() it). Fails with QelTimeoutError,
    // QelHttpStatusError or QelTransportError; then no stream exists. Cancelling `handle`
    // gives this request up while its answer has not begun: its connection closes at once (the
    // backend stops working on it) and requestStream fails with QelTransportError. A stream
    // already handed over is stopped with its own cancel().
    QCoro::Task<QelChatStream*> requestStream(QList<QelSdkMessage> messages,
                                              QelRequestHandle handle = {});

    // {"data": {"user", "messages", "n", "max_tokens"}, "model"}, in this order.
    QelJson _buildRequestBody(const QList<QelSdkMessage>& messages) const;

private:
    QString _apiKey;
    QString _host;
    QelApiModel _model = QelApiModel::openAiGtp35turbo;
    QelOpenAiChatOptions _options;
    QString _user = QStringLiteral("qel_developer");
    QelGptHttpTimeouts _timeouts;
    QelGptHttpClient* _http = nullptr;
};
