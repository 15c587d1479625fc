/*
 * Takes the generation options by name or by position and writes them out as JSON. Both
 * constructors store the values as given, without checking ranges.
 */
#include "qel_open_ai/open_ai/chat_completions/qel_open_ai_chat_options.h"

QelOpenAiChatOptions::QelOpenAiChatOptions(const Values& values)
    : _temperature(values.temperature), _n(values.n), _stream(values.stream),
      _maxTokens(values.maxTokens), _presencePenalty(values.presencePenalty),
      _frequencyPenalty(values.frequencyPenalty) {}

// The arguments fill Values by position, so their order here must match the order of its members.
QelOpenAiChatOptions::QelOpenAiChatOptions(double temperature, int n, bool stream, int maxTokens,
                                           double presencePenalty, double frequencyPenalty)
    : QelOpenAiChatOptions(
          Values{temperature, n, stream, maxTokens, presencePenalty, frequencyPenalty}) {}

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

// The dump is UTF-8 bytes, hence the conversion.
QString QelOpenAiChatOptions::toJson() const {
    return QString::fromUtf8(QelJsonRead::dump(asMap()));
}
