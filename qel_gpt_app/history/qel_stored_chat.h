#pragma once

#include "qel_gpt_app/records/qel_chat_message.h"
#include "qel_open_ai/open_ai/chat_completions/qel_open_ai_chat_options.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <utility>

// The records the conversation store hands out, by value.

// A conversation as the list shows it.
struct QelConversationSummary {
    qint64 id = 0;
    QString title;
    QDateTime updatedAt; // UTC; the list is ordered by it, newest first
};

struct QelStoredMessage {
    qint64 id = 0;
    QelChatMessage message{QelChatRole::user, {}, true};
    QDateTime createdAt; // UTC
    // Stored as not complete: the program was killed or the power cut mid-answer (or, read
    // during this run, the answer is still streaming).
    bool cutOff = false;
};

struct QelStoredConversation {
    qint64 id = 0;
    QString title;
    QDateTime createdAt;
    QDateTime updatedAt;
    QelOpenAiChatOptions options;
    QList<QelStoredMessage> messages; // oldest first
    // Only the last messages were read: earlier ones are there in the store.
    bool hasEarlier = false;
};

struct QelSearchHit {
    qint64 conversationId = 0;
    qint64 messageId = 0;               // 0: the title matched (queries under three characters)
    QString title;                      // the conversation's
    QDateTime at;                       // the message's time (the conversation's for a title), UTC
    QString excerpt;                    // a short piece of the message around the match
    QList<std::pair<int, int>> matches; // (start, length) of each match within the excerpt
};
