#pragma once

#include "qel_gpt_app/records/qel_chat_role.h"
#include "qel_open_ai/sdk/qel_sdk_message.h"

#include <QString>

// One message of the conversation. Role and text never change; the chat screen switches
// inContext, which decides whether the message goes with the next prompt.
class QelChatMessage {
public:
    QelChatMessage(QelChatRole role, QString text, bool inContext)
        : _role(role), _text(std::move(text)), _inContext(inContext) {}

    QelChatRole role() const { return _role; }
    const QString& text() const { return _text; }
    bool inContext() const { return _inContext; }
    void setInContext(bool inContext) { _inContext = inContext; }

    // The wire message: the role's wire text and the text.
    QelSdkMessage toSdk() const;

    friend bool operator==(const QelChatMessage&, const QelChatMessage&) = default;

private:
    QelChatRole _role;
    QString _text;
    bool _inContext;
};
