#pragma once

#include "qel_gpt_app/history/qel_stored_chat.h"

#include <QHash>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One account's conversations in SQLite, used from one thread only (the store's worker); every
// call runs to its end before it returns. QelChatStore puts it behind a queue.
//
// open() never fails: a file that SQLite reports corrupt is set aside and a new one begun; any
// other file that cannot be used is left alone (in use, newer version, unreadable) and the work
// goes on in memory, from a copy of what could be read (read-only).
class QelChatDatabase {
public:
    // PRAGMA user_version of the current schema. 1: the first version; 2 adds the complete
    // flag of a message and the search index; 3 keeps the index without positions, of
    // finished messages only, which enter it a batch at a time. A new version is a step of
    // its own (_migrateTo<N>) and a fixture file of what it writes
    // (tests/qel_history/fixtures/history_v<N>.sqlite).
    static constexpr int schemaVersion = 3;
    static QString fileName() { return QStringLiteral("history.sqlite"); }

    enum class Problem {
        none,
        corrupt,
        unreadable,
        inUse,
        newerVersion,
        noFolder,
        notWritable,
        readOnly, // the file is only read: its conversations are shown, new ones kept in memory
    };

    // What open() tells while it runs, on the calling thread.
    struct OpenHooks {
        // The largest ids of the file, known before the long part (check, migration, index).
        std::function<void(qint64 conversations, qint64 messages)> idsKnown;
        // Messages indexed of all, while the search index is built.
        std::function<void(qint64 done, qint64 total)> progress;
        // Asked between batches of long work: true gives it up (the index is built next time).
        std::function<bool()> interrupted;
    };

    explicit QelChatDatabase(QString connectionName);
    ~QelChatDatabase();
    QelChatDatabase(const QelChatDatabase&) = delete;
    QelChatDatabase& operator=(const QelChatDatabase&) = delete;

    Problem open(const QString& folder, const OpenHooks& hooks = {});
    // A missing folder is made the user's only as it is made (its parents as the system makes
    // them); one that exists is made so. A folder that is not the user's to change (read-only
    // media) is still used as far as it can be: false only when there is no folder there.
    static bool makeOwnerOnlyFolder(const QString& path);
    // Where open() set a corrupt file aside (empty: it did not).
    QString setAsidePath() const { return _setAsidePath; }
    void openInMemory();
    bool isPersistent() const { return _persistent; }
    // FTS5 with the trigram tokenizer works here; without it search scans the messages.
    bool hasSearchIndex() const { return _searchIndex; }
    // Pretends FTS5 is missing (before open), so that the fallback can be tried here.
    void setSearchIndexAllowed(bool allowed) { _searchIndexAllowed = allowed; }
    // Caps the file at this many pages: writes beyond fail as on a full disk.
    void setPageLimit(qint64 pages);

    // The connection itself, for measurements beside the store (on this thread only).
    QSqlDatabase connection() const { return _db; }

    qint64 largestConversationId();
    qint64 largestMessageId();

    // Writes: one transaction each; false when the change did not reach the file, also when the
    // row it changes is not there (then lastWriteMissedRow() is true).
    bool createConversation(qint64 id, const QString& title, const QelOpenAiChatOptions& options,
                            const QDateTime& at);
    bool appendMessage(qint64 id, qint64 conversationId, const QelChatMessage& message,
                       bool complete, const QDateTime& at);
    bool setMessageText(qint64 id, const QString& text, bool complete, const QDateTime& at);
    bool setInContext(qint64 id, bool inContext);
    bool removeMessage(qint64 id);
    bool setOptions(qint64 conversationId, const QelOpenAiChatOptions& options);
    bool rename(qint64 conversationId, const QString& title);
    bool setRemoved(qint64 conversationId, bool removed);
    bool purgeRemoved();
    bool removeAll();
    bool lastWriteMissedRow() const { return _missedRow; }

    // Reads.
    QList<QelConversationSummary> conversations();
    // lastCount > 0: only that many of its last messages (hasEarlier tells whether there are
    // more).
    std::optional<QelStoredConversation> conversation(qint64 id, int lastCount = 0);
    // The messages of the conversation stored before the given one, oldest first.
    std::optional<QList<QelStoredMessage>> messagesBefore(qint64 conversationId, qint64 messageId);
    // Newest first, hidden conversations left out: titles, and from three characters on the
    // messages too (the index cannot look for fewer). `stop` is asked now and then; when it says
    // true the search gives up early.
    QList<QelSearchHit> search(const QString& query, int limit,
                               const std::function<bool()>& stop = {});

    // The schema of the first version, for the migration's fixture and its test.
    static QStringList firstVersionSchema();

private:
    enum class FileState { ok, corrupt, unreadable, inUse, newerVersion, notWritable };

    FileState _openFile(const QString& path, const OpenHooks& hooks = {});
    // The connection and its settings; `version` is the file's.
    FileState _connect(const QString& path, const OpenHooks& hooks, int& version);
    bool _openCopyOf(const QString& path);
    // The stored file's tables and rows as they are, at its version.
    bool _copyStored(int version);
    void _close();
    void _setAside(const QString& path, const QString& why);
    // The file's size and time of change (and its write-ahead log's), as the note keeps them.
    static QByteArray _fileStamp(const QString& path);
    // The file from its version to the current one; false when a step fails.
    bool _bringUpToDate(int version, const OpenHooks& hooks);

    // One step per schema version, each in its own transaction that sets user_version.
    bool _migrate(int from, const OpenHooks& hooks);
    template <class Body> bool _migrationStep(int version, Body&& body);
    bool _migrateTo1();
    bool _migrateTo2();
    bool _migrateTo3(const OpenHooks& hooks);

    // The search index, made by the step of version 3 where FTS5 works. A later file that lacks
    // it (a run without FTS5 stopped keeping it, or its build was given up) has it rebuilt;
    // without FTS5 its triggers are dropped. True: the index is kept.
    bool _repairSearchIndex(const OpenHooks& hooks);
    // Within the caller's transaction.
    bool _createSearchIndex(const OpenHooks& hooks);
    bool _fillSearchIndex(const OpenHooks& hooks);
    bool _dropSearchIndex();
    bool _dropIndexTriggers();
    bool _changedOneRow(const char* what, QSqlQuery& query);
    // Deleted text leaves the index's and the file's pages, not only the list.
    void _scrubDeleted();
    bool _probeSearchIndex();
    bool _exec(const QString& sql);
    // Prepared once per connection, by its text.
    QSqlQuery& _query(const QString& sql);
    template <class Body> bool _write(const char* what, Body&& body);
    void _report(const char* what, const QSqlQuery& query) const;
    std::optional<QList<QelStoredMessage>> _readMessages(QSqlQuery& messages, const char* what);
    QList<QelSearchHit> _searchIndexed(const QString& query, const QString& folded, int limit,
                                       const std::function<bool()>& stop);
    // The excerpt of the message when its text holds the query (folded), else nothing.
    bool _readHit(QelSearchHit& hit, const QString& folded);
    QList<QelSearchHit> _scanMessages(const QString& folded, int limit,
                                      const std::function<bool()>& stop);
    QList<QelSearchHit> _scanTitles(const QString& folded, int limit);
    static QList<QelSearchHit> _newestFirst(QList<QelSearchHit> hits, int limit);

    QString _connectionName;
    QSqlDatabase _db;
    std::unique_ptr<QLockFile> _lock;
    // Beside the file: what the file was when this program last closed it. A file found just
    // so was checked then and written only through SQLite since, so its pages are not all read
    // again at open; a crash (no note) or a change from outside (another size or time) is.
    QString _closedNote;
    bool _checkWhole = true;
    QHash<QString, QSqlQuery> _queries;
    bool _persistent = false;
    bool _searchIndex = false;
    bool _searchIndexAllowed = true;
    bool _fts5 = false; // FTS5 with the trigram tokenizer works here, and is allowed
    bool _missedRow = false;
    QString _setAsidePath;
};
