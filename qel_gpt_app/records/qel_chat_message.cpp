/*
 * Builds the wire message without inContext, so filtering by it must happen earlier.
 */
#include "qel_gpt_app/records/qel_chat_message.h"

QelSdkMessage QelChatMessage::toSdk() const {
    return QelSdkMessage(_role.wireText(), _text);
}
