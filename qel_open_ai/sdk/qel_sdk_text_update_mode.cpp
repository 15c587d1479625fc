/*
 * Maps an update mode to and from its name; only an exact "replace" is told apart, so an empty
 * text reads as append.
 */
#include "qel_open_ai/sdk/qel_sdk_text_update_mode.h"

QString QelSdkTextUpdateMode::name() const {
    return _value == replace ? QStringLiteral("replace") : QStringLiteral("append");
}

QelSdkTextUpdateMode QelSdkTextUpdateMode::fromString(const QString& text) {
    return text == QLatin1String("replace") ? replace : append;
}
