#pragma once

#include <QString>

// Who wrote a message. Answers of the model and error reports are bot messages.
class QelChatRole {
public:
    enum Value { user, bot };

    constexpr QelChatRole(Value value = user) : _value(value) {}
    constexpr Value value() const { return _value; }
    // The role as sent to the backend: "user", "assistant".
    QString wireText() const;
    friend constexpr bool operator==(QelChatRole a, QelChatRole b) { return a._value == b._value; }

private:
    Value _value;
};
