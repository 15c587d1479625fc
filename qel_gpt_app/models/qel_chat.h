#pragma once

#include "qel_gpt_app/records/qel_chat_message.h"
#include "qel_open_ai/open_ai/chat_completions/qel_open_ai_chat_options.h"

#include <QList>

// One conversation: its options and its messages, oldest first. The message list is an
// implicitly shared value: every change makes a new list, so a list taken earlier keeps what
// it held.
class QelChat {
public:
    explicit QelChat(QelOpenAiChatOptions options = {}, QList<QelChatMessage> messages = {});

    const QelOpenAiChatOptions& options() const { return _options; }
    void setOptions(const QelOpenAiChatOptions& options) { _options = options; }

    const QList<QelChatMessage>& messages() const { return _messages; }
    // The old messages followed by the given ones, in their order.
    void addMessages(const QList<QelChatMessage>& messages);
    // The given messages followed by the old ones.
    void prependMessages(const QList<QelChatMessage>& messages);
    // Position-based edits of the chat screen; positions out of range are ignored.
    void removeMessageAt(qsizetype position);
    void setInContextAt(qsizetype position, bool inContext);

private:
    QelOpenAiChatOptions _options;
    QList<QelChatMessage> _messages;
};
