#pragma once

#include "qel_app_utils/utils/json_read.h"

#include <QString>

// Generation options of one conversation; immutable, replaced as a whole by the settings page.
class QelOpenAiChatOptions {
public:
    // The values by name, for designated initializers: three of them are doubles, and a
    // positional list would let two trade places unnoticed.
    struct Values {
        double temperature = 1.0;
        int n = 1;
        bool stream = true;
        int maxTokens = 400;
        double presencePenalty = 0.0;
        double frequencyPenalty = 0.0;
    };

    QelOpenAiChatOptions() = default;
    explicit QelOpenAiChatOptions(const Values& values);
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
    double _temperature = Values().temperature;
    int _n = Values().n;
    bool _stream = Values().stream;
    int _maxTokens = Values().maxTokens;
    double _presencePenalty = Values().presencePenalty;
    double _frequencyPenalty = Values().frequencyPenalty;
};
