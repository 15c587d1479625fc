#pragma once

#include <QString>

// How an update changes the answer being received.
class QelSdkTextUpdateMode {
public:
    enum Value {
        append,  // the content is added to the end of the answer so far
        replace, // the content becomes the whole answer so far
    };

    constexpr QelSdkTextUpdateMode(Value value = append) : _value(value) {}
    constexpr Value value() const { return _value; }
    QString name() const;
    // Exact, case-sensitive match of the name; anything else is append.
    static QelSdkTextUpdateMode fromString(const QString& text);
    friend constexpr bool operator==(QelSdkTextUpdateMode a, QelSdkTextUpdateMode b) {
        return a._value == b._value;
    }

private:
    Value _value;
};
