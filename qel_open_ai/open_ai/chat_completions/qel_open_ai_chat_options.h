#pragma once

#include "qel_app_utils/utils/json_read.h"

#include <QString>

// Generation options of one conversation; immutable, replaced as a whole by the settings page.
class QelOpenAiChatOptions {
public:
    QelOpenAiChatOptions() = default;
    QelOpenAiChatOptions(double temperature, int n, bool stream, int maxTokens,
                         double presencePenalty, double frequencyPenalty);

    double temperature() const { return _temperature; }
    int n() const { return _n; }
    bool stream() const { return _stream; }
    int maxTokens() const { return _maxTokens; }
    double presencePenalty() const { return _presencePenalty; }
    double frequencyPenalty() const { return _frequencyPenalty; }

    // Ordered: temperature, n, stream, maxTokens, frequency_penalty, presence_penalty.
    QelJson asMap() const;
    // The JSON text of asMap().
    QString toJson() const;

    friend bool operator==(const QelOpenAiChatOptions&, const QelOpenAiChatOptions&) = default;

private:
    double _temperature = 1.0;
    int _n = 1;
    bool _stream = true;
    int _maxTokens = 400;
    double _presencePenalty = 0.0;
    double _frequencyPenalty = 0.0;
};
