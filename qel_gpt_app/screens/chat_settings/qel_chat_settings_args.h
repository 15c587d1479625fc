#pragma once

#include "qel_open_ai/open_ai/chat_completions/qel_open_ai_chat_options.h"

#include <QMetaType>

// What the chat settings page hands back on save: the new options of the conversation.
struct QelChatSettingsArgs {
    QelOpenAiChatOptions options;
};

Q_DECLARE_METATYPE(QelChatSettingsArgs)
