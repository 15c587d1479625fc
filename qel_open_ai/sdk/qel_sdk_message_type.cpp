/*
 * Maps a message type to and from its wire text; only an exact "error" is told apart, so "Error"
 * reads as ok.
 */
#include "qel_open_ai/sdk/qel_sdk_message_type.h"

QString QelSdkMessageType::wireText() const {
    return _value == error ? QStringLiteral("error") : QStringLiteral("ok");
}

QelSdkMessageType QelSdkMessageType::fromValue(const QString& text) {
    return text == QLatin1String("error") ? error : ok;
}
