/*
 * Maps bot to "assistant" and any other value to "user".
 */
#include "qel_gpt_app/records/qel_chat_role.h"

QString QelChatRole::wireText() const {
    return _value == bot ? QStringLiteral("assistant") : QStringLiteral("user");
}
