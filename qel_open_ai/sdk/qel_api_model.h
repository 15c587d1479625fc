#pragma once

#include <QString>

// The models the chat client can name; the service offers one.
class QelApiModel {
public:
    enum Value { openAiGtp35turbo };

    constexpr QelApiModel(Value value = openAiGtp35turbo) : _value(value) {}
    constexpr Value value() const { return _value; }
    // The wire text, e.g. "openai/gpt-3.5-turbo".
    QString toString() const;
    friend constexpr bool operator==(QelApiModel a, QelApiModel b) { return a._value == b._value; }

private:
    Value _value;
};
