#pragma once

#include "qel_gpt_app/models/qel_chat_message.h"
#include "qel_open_ai/open_ai/chat_completions/qel_open_ai_chat_options.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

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
    // An answer whose stream never ended: the program was killed or the power cut mid-answer.
    bool cutOff = false;
};

struct QelStoredConversation {
    qint64 id = 0;
    QString title;
    QDateTime createdAt;
    QDateTime updatedAt;
    QelOpenAiChatOptions options;
    QList<QelStoredMessage> messages; // oldest first
};

struct QelSearchHit {
    qint64 conversationId = 0;
    qint64 messageId = 0;
    QString title;                        // the conversation's
    QDateTime at;                         // the message's time, UTC
    QString excerpt;                      // a short piece of the message around the match
    QList<std::pair<int, int>> matches;   // (start, length) of each match within the excerpt
};

// The conversations of one account, kept in an SQLite database of its own. All disk work runs
// on one worker thread that holds the connection; the GUI thread never waits for the disk.
//
// Writes are queued in order and return at once: ids are handed out here, so a message can be
// appended to a conversation created a moment ago without waiting. A write that fails emits
// writeFailed and the conversation goes on in memory.
//
// A database that cannot be used (corrupt, unreadable, locked by another running copy, from a
// newer version) never stops the chat: open() sets it aside when that is safe and carries on
// with a new file or in memory; problem() then says so in one sentence for the banner.
class QelChatStore : public QObject {
    Q_OBJECT
public:
    // The account's folder under `root`: named by a hash of the account id, never the id.
    static QString accountFolder(const QString& root, const QString& accountId);

    QelChatStore(QString root, QString accountId, QObject* parent = nullptr);
    ~QelChatStore() override; // finishes the queued writes

    QCoro::Task<> open();
    // Empty while all is well; otherwise a Russian sentence for the user.
    QString problem() const;
    bool isPersistent() const; // false: working in memory

    // Reads, run on the worker.
    QCoro::Task<QList<QelConversationSummary>> conversations();
    QCoro::Task<std::optional<QelStoredConversation>> conversation(qint64 id);
    // Newest first. A newer search supersedes an older one, which then returns nullopt.
    QCoro::Task<std::optional<QList<QelSearchHit>>> search(QString query, int limit = 50);

    // Writes, queued in order.
    qint64 createConversation(const QString& title, const QelOpenAiChatOptions& options);
    // complete = false: an answer still streaming; setMessageText completes it later.
    qint64 appendMessage(qint64 conversationId, const QelChatMessage& message,
                         bool complete = true);
    void setMessageText(qint64 messageId, const QString& text, bool complete);
    void setInContext(qint64 messageId, bool inContext);
    void removeMessage(qint64 messageId);
    void setOptions(qint64 conversationId, const QelOpenAiChatOptions& options);
    void rename(qint64 conversationId, const QString& title);
    // Hidden at once and removed by purgeRemoved (or the next open); restore undoes it before.
    void removeConversation(qint64 conversationId);
    void restoreConversation(qint64 conversationId);
    void purgeRemoved();
    void removeAll();
    // Resolves once every write queued before it is on disk (or has failed).
    QCoro::Task<> flush();

signals:
    // A write did not reach the disk (full disk, I/O error): a Russian sentence for the user.
    void writeFailed(const QString& message);

private:
    class Worker;
    std::unique_ptr<Worker> _worker;
};
