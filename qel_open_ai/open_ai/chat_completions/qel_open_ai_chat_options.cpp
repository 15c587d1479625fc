#include "qel_open_ai/open_ai/chat_completions/qel_open_ai_chat_options.h"

QelOpenAiChatOptions::QelOpenAiChatOptions(double temperature, int n, bool stream, int maxTokens,
                                           double presencePenalty, double frequencyPenalty)
    : _temperature(temperature), _n(n), _stream(stream), _maxTokens(maxTokens),
      _presencePenalty(presencePenalty), _frequencyPenalty(frequencyPenalty) {}

QelJson QelOpenAiChatOptions::asMap() const {
    QelJson map = QelJson::object();
    map["temperature"] = _temperature;
    map["n"] = _n;
    map["stream"] = _stream;
    map["maxTokens"] = _maxTokens;
    map["frequency_penalty"] = _frequencyPenalty;
    map["presence_penalty"] = _presencePenalty;
    return map;
}

QString QelOpenAiChatOptions::toJson() const {
    return QString::fromUtf8(QelJsonRead::dump(asMap()));
}
