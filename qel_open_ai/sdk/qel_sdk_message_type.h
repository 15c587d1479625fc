#pragma once

#include <QString>

// The kind of a message on the wire. Nothing acts on it; it is read for completeness.
class QelSdkMessageType {
public:
    enum Value { ok, error };

    constexpr QelSdkMessageType(Value value = ok) : _value(value) {}
    constexpr Value value() const { return _value; }
    QString wireText() const;
    // Exact match of the wire text; anything else is ok.
    static QelSdkMessageType fromValue(const QString& text);
    friend constexpr bool operator==(QelSdkMessageType a, QelSdkMessageType b) {
        return a._value == b._value;
    }

private:
    Value _value;
};
