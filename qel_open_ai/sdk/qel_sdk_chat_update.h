#pragma once

#include "qel_open_ai/sdk/qel_sdk_message.h"
#include "qel_open_ai/sdk/qel_sdk_text_update_mode.h"

// One streamed piece of the answer and how to apply it.
class QelSdkChatUpdate {
public:
    QelSdkChatUpdate() = default;
    QelSdkChatUpdate(QelSdkMessage message, QelSdkTextUpdateMode mode);

    const QelSdkMessage& message() const { return _message; }
    QelSdkTextUpdateMode mode() const { return _mode; }

    // "message" must be an object and "mode" a text (QelJsonTypeError otherwise).
    static QelSdkChatUpdate fromJson(const QelJson& json);
    QelJson toJson() const;

    friend bool operator==(const QelSdkChatUpdate&, const QelSdkChatUpdate&) = default;

private:
    QelSdkMessage _message;
    QelSdkTextUpdateMode _mode;
};
