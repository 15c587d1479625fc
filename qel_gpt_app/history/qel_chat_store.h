#pragma once

#include "qel_app_utils/utils/qel_request_handle.h"
#include "qel_gpt_app/history/qel_stored_chat.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The conversations of one account, kept in an SQLite database of its own. All disk work runs
// on one worker thread that holds the connection; the GUI thread never waits for the disk.
//
// Writes are queued in order and return at once: ids are handed out here, so a message can be
// appended to a conversation created a moment ago without waiting. They may begin once the ids
// are known (writable), early in open(), and wait in the queue while the rest of the opening
// runs (a migration, the search index build). A write that fails emits writeFailed; it and
// every later one are kept in memory and written in order once writing works again.
//
// A database that cannot be used (corrupt, unreadable, locked by another running copy, from a
// newer version) never stops the chat: open() sets it aside when that is safe and carries on
// with a new file or in memory; problem() then says so in one sentence for the banner.
//
// The sentences come from the catalogue (keys under "chatStore"), so it must be loaded.
class QelChatStore : public QObject {
    Q_OBJECT
public:
    // The account's folder under `root`: named by the SHA-256 of the account id, never the id.
    static QString accountFolder(const QString& root, const QString& accountId);

    QelChatStore(QString root, QString accountId, QObject* parent = nullptr);
    ~QelChatStore() override; // finishes the queued writes

    // Call once. Writes may begin at writable(); reads and search work at once but answer once
    // the opening has ended (prepared()), which is when this resolves.
    QCoro::Task<> open();
    bool isWritable() const { return _writable; }
    bool isPrepared() const { return _opened; }
    // Empty while all is well; otherwise a Russian sentence for the user.
    QString problem() const { return _problem; }
    bool isPersistent() const { return _persistent; } // false: working in memory
    // False: FTS5 is missing and search scans the messages (slower, same results).
    bool hasSearchIndex() const { return _searchIndex; }

    // Reads, run on the worker after every write queued before them. Cancelling `handle` gives
    // a read up: one not begun is skipped, a search stops between its steps, and the read
    // answers nullopt.
    QCoro::Task<QList<QelConversationSummary>> conversations();
    // lastCount > 0: only its last messages (for a quick first look; see hasEarlier).
    QCoro::Task<std::optional<QelStoredConversation>> conversation(qint64 id, int lastCount = 0,
                                                                   QelRequestHandle handle = {});
    // The conversation's messages stored before the given one, oldest first.
    QCoro::Task<std::optional<QList<QelStoredMessage>>>
    messagesBefore(qint64 conversationId, qint64 messageId, QelRequestHandle handle = {});
    // Newest first.
    QCoro::Task<std::optional<QList<QelSearchHit>>> search(QString query, int limit = 50,
                                                           QelRequestHandle handle = {});

    // Writes, queued in order.
    qint64 createConversation(const QString& title, const QelOpenAiChatOptions& options);
    // complete = false: an answer still streaming; setMessageText completes it later.
    qint64 appendMessage(qint64 conversationId, const QelChatMessage& message,
                         bool complete = true);
    // May come many times a second while an answer streams: texts not yet written are
    // replaced by the newer one (only the latest matters).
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

    // The time stamps' clock (UTC); the store keeps them strictly increasing.
    void setClock(std::function<QDateTime()> now) { _clock = std::move(now); }
    // For tests, before open(): pretend FTS5 is missing.
    void setSearchIndexAllowed(bool allowed);
    // How often changes that could not be written are tried again (2 s); tests shorten it.
    void setRetryInterval(int ms);
    // For tests: caps the file at this many pages, so that writes fail as on a full disk.
    void setPageLimit(qint64 pages);
    // For tests: runs `work` on the worker in its turn among the queued operations.
    void postForTesting(std::function<void()> work);
    // Operations waiting for the worker (not counting the one it runs).
    int queuedOperations() const;

signals:
    // A write did not reach the disk (full disk, I/O error): a Russian sentence for the user.
    // Once per run of failures: the next failure after a successful write emits again.
    void writeFailed(const QString& message);
    // Everything kept after a failure is written now.
    void writesRecovered();
    // The ids are known: writes may begin (once, before open() resolves).
    void writable();
    // The search index is being built: `done` of `total` messages.
    void preparing(qint64 done, qint64 total);
    // open() has ended: problem() tells how.
    void prepared();

private:
    class Worker;

    QDateTime _now();
    void _forgetPendingText(qint64 messageId);
    void _seedIds(qint64 largestConversationId, qint64 largestMessageId);

    std::unique_ptr<Worker> _worker;
    QString _root;
    QString _accountId;
    QString _problem;
    bool _persistent = false;
    bool _searchIndex = false;
    bool _opened = false;
    bool _writable = false;
    qint64 _nextConversationId = 1;
    qint64 _nextMessageId = 1;
    qint64 _lastStamp = 0;
    std::function<QDateTime()> _clock;
};
