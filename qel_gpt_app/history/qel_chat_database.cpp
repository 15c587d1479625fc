#include "qel_gpt_app/history/qel_chat_database.h"

#include "qel_app_utils/utils/qel_log.h"
#include "qel_gpt_app/history/qel_search_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QUrl>

#include <algorithm>
#include <array>
#include <filesystem>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

constexpr auto kOwnerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr auto kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
const QString kMemory = QStringLiteral(":memory:");

// Files made meanwhile (the lock file, which QLockFile creates and writes at once) are the
// user's only from their first byte.
class OwnerOnlyFiles {
public:
#ifdef Q_OS_UNIX
    OwnerOnlyFiles() : _before(::umask(077)) {}
    ~OwnerOnlyFiles() {
        ::umask(_before);
    }

private:
    mode_t _before;
#endif
};

// Owner, group and others; the "user" bits repeat the owner's for the user who owns it.
bool ownerOnly(const QString& path, QFile::Permissions wanted) {
    const auto mask = QFile::Permissions::fromInt(0x7077);
    if ((QFile::permissions(path) & mask) == wanted)
        return true;
    return QFile::setPermissions(path, wanted) && (QFile::permissions(path) & mask) == wanted;
}

} // namespace

bool QelChatDatabase::makeOwnerOnlyFolder(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return QDir().mkpath(info.absolutePath()) && QDir().mkdir(path, kOwnerOnlyFolder);
    if (!info.isDir())
        return false;
    if (!ownerOnly(path, kOwnerOnlyFolder))
        qCWarning(lcDiag).noquote() << "QelChatDatabase cannot make a folder the user's only";
    return true;
}

namespace {

// The same for the database file: created empty (a valid new database) with that mode.
bool makeOwnerOnlyFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return QFile(path).open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile);
    return info.isFile() && ownerOnly(path, kOwnerOnlyFile);
}

// SQLite's primary result codes that decide what to do with a file.
enum SqliteCode {
    sqliteBusy = 5,
    sqliteLocked = 6,
    sqliteReadOnly = 8,
    sqliteIoError = 10,
    sqliteCorrupt = 11,
    sqliteCantOpen = 14,
    sqliteNotADatabase = 26,
};

int primaryCode(const QSqlError& error) {
    return error.nativeErrorCode().toInt() & 0xff;
}

qint64 msecs(const QDateTime& at) {
    return at.toMSecsSinceEpoch();
}
QDateTime utc(const QVariant& msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs.toLongLong(), Qt::UTC);
}
// A null QString binds as NULL, which the NOT NULL columns refuse.
QString text(const QString& value) {
    return value.isNull() ? QStringLiteral("") : value;
}

// What the index holds for a message's text: the trigram tokenizer folds case, not ё.
const QString kIndexed = QStringLiteral("replace(replace(%1, 'ё', 'е'), 'Ё', 'Е')");
// Merges the index's segments into one: what deleted rows left in the older ones goes.
const QString kOptimizeIndex =
    QStringLiteral("INSERT INTO message_index (message_index) VALUES ('optimize')");
const QStringList kIndexTriggers = {QStringLiteral("message_indexed"),
                                    QStringLiteral("message_unindexed"),
                                    QStringLiteral("message_reindexed")};
// The index holds the finished messages up to message_index_state's id; those after it wait
// until this many ids have gone by, then enter it together: each commit that writes the index
// adds a segment to it, which cost about as much as tokenising the message itself. A mark
// rather than a list of the waiting ones: a list was one more page to write at every commit.
constexpr int kIndexBatch = 32;
const QString kIndexedThrough =
    QStringLiteral("(SELECT indexed_through FROM message_index_state)");
// The version whose step makes the search index as it is now: a file of it or later should
// have one (the index of version 2 is replaced by its step).
constexpr int kSearchIndexVersion = 3;

// A conversation's chat options, a column each, in this order: every statement that reads or
// writes them takes their names from here.
constexpr std::array<const char*, 6> kOptionColumns = {
    "temperature", "n", "stream", "max_tokens", "presence_penalty", "frequency_penalty"};

// Each column through `pattern` (%1 the column's name), joined by commas.
QString eachOptionColumn(const QString& pattern) {
    QStringList parts;
    for (const char* column : kOptionColumns)
        parts.append(pattern.arg(QLatin1String(column)));
    return parts.join(QStringLiteral(", "));
}
// "temperature, n, …": for a SELECT and an INSERT's column list.
QString optionColumns() {
    return eachOptionColumn(QStringLiteral("%1"));
}
// ":temperature, :n, …": an INSERT's values.
QString optionBinds() {
    return eachOptionColumn(QStringLiteral(":%1"));
}
// "temperature = :temperature, …": an UPDATE's.
QString optionAssignments() {
    return eachOptionColumn(QStringLiteral("%1 = :%1"));
}
void bindOptions(QSqlQuery& query, const QelOpenAiChatOptions& options) {
    const std::array<QVariant, kOptionColumns.size()> values = {
        options.temperature(),     options.n(),
        options.stream() ? 1 : 0,  options.maxTokens(),
        options.presencePenalty(), options.frequencyPenalty()};
    for (std::size_t i = 0; i < values.size(); ++i)
        query.bindValue(QLatin1Char(':') + QLatin1String(kOptionColumns[i]), values[i]);
}
// From a query that selected optionColumns() from the column `first` on.
QelOpenAiChatOptions readOptions(const QSqlQuery& query, int first) {
    return QelOpenAiChatOptions({.temperature = query.value(first).toDouble(),
                                 .n = query.value(first + 1).toInt(),
                                 .stream = query.value(first + 2).toInt() != 0,
                                 .maxTokens = query.value(first + 3).toInt(),
                                 .presencePenalty = query.value(first + 4).toDouble(),
                                 .frequencyPenalty = query.value(first + 5).toDouble()});
}

// The role column: 0 a user's message, 1 a bot's.
int roleColumn(QelChatRole role) {
    return role == QelChatRole::bot ? 1 : 0;
}
QelChatRole roleOf(const QVariant& column) {
    return column.toInt() == 1 ? QelChatRole::bot : QelChatRole::user;
}

} // namespace

QelChatDatabase::QelChatDatabase(QString connectionName)
    : _connectionName(std::move(connectionName)) {}

QelChatDatabase::~QelChatDatabase() {
    _close();
}

QStringList QelChatDatabase::firstVersionSchema() {
    return {
        QStringLiteral("CREATE TABLE conversations ("
                       "id INTEGER PRIMARY KEY, title TEXT NOT NULL, "
                       "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, "
                       "temperature REAL NOT NULL, n INTEGER NOT NULL, stream INTEGER NOT NULL, "
                       "max_tokens INTEGER NOT NULL, presence_penalty REAL NOT NULL, "
                       "frequency_penalty REAL NOT NULL, removed INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral(
            "CREATE INDEX conversations_by_update ON conversations (removed, updated_at)"),
        QStringLiteral("CREATE TABLE messages ("
                       "id INTEGER PRIMARY KEY, "
                       "conversation_id INTEGER NOT NULL REFERENCES conversations (id) "
                       "ON DELETE CASCADE, "
                       "role INTEGER NOT NULL, text TEXT NOT NULL, in_context INTEGER NOT NULL, "
                       "created_at INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX messages_by_conversation ON messages (conversation_id, id)"),
    };
}

QelChatDatabase::Problem QelChatDatabase::open(const QString& folder, const OpenHooks& hooks) {
    _close();
    _setAsidePath.clear();
    if (!makeOwnerOnlyFolder(folder)) {
        qCWarning(lcDiag).noquote() << "QelChatDatabase cannot make its folder";
        openInMemory();
        return Problem::noFolder;
    }
    const QString path = folder + QLatin1Char('/') + fileName();

    // One running copy per account: a second one works in memory and leaves the file alone.
    _lock = std::make_unique<QLockFile>(folder + QStringLiteral("/history.lock"));
    _lock->setStaleLockTime(0); // stale only when its process is gone, however long it runs
    bool locked = false;
    {
        const OwnerOnlyFiles ownerOnly;
        locked = _lock->tryLock(0);
    }
    if (!locked) {
        const bool inUse = _lock->error() == QLockFile::LockFailedError;
        qCWarning(lcDiag).noquote()
            << "QelChatDatabase cannot lock its folder:" << (inUse ? "in use" : "no access");
        _lock.reset();
        if (inUse) {
            openInMemory();
            return Problem::inUse;
        }
        // A folder that cannot be written (read-only media): its history can still be read.
        if (QFileInfo::exists(path) && _openCopyOf(path))
            return Problem::readOnly;
        openInMemory();
        return Problem::noFolder;
    }

    // The note is gone while the file is open: a run that ends without closing leaves none.
    _closedNote = folder + QStringLiteral("/history.closed");
    {
        QFile note(_closedNote);
        _checkWhole = !note.open(QIODevice::ReadOnly) || note.readAll() != _fileStamp(path);
    }
    QFile::remove(_closedNote);
    const FileState state = _openFile(path, hooks);
    _checkWhole = true;
    if (state != FileState::ok)
        _closedNote.clear();
    switch (state) {
    case FileState::ok:
        return Problem::none;
    case FileState::corrupt: {
        // Only what SQLite itself calls damaged is moved away; the user is told where.
        _close();
        _setAside(path, QStringLiteral("corrupt"));
        if (_setAsidePath.isEmpty() || _openFile(path, hooks) != FileState::ok)
            openInMemory();
        return Problem::corrupt;
    }
    case FileState::unreadable:
    case FileState::notWritable:
        // Left where it is: an error of this start must not cost the history.
        _close();
        if (_openCopyOf(path))
            return Problem::readOnly;
        openInMemory();
        return state == FileState::unreadable ? Problem::unreadable : Problem::notWritable;
    case FileState::inUse:
        openInMemory();
        return Problem::inUse;
    case FileState::newerVersion:
        openInMemory();
        return Problem::newerVersion;
    }
    return Problem::none;
}

void QelChatDatabase::openInMemory() {
    _close();
    if (_openFile(kMemory) != FileState::ok)
        qCWarning(lcDiag).noquote() << "QelChatDatabase cannot open a database in memory";
}

bool QelChatDatabase::_openCopyOf(const QString& path) {
    int memoryVersion = 0;
    if (_connect(kMemory, {}, memoryVersion) != FileState::ok) {
        openInMemory();
        return false;
    }
    // Read-only, or where even the -shm cannot be made (read-only media), as a file that does
    // not change under us.
    const QString uri =
        QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    int version = -1;
    for (const QString& mode : {QStringLiteral("mode=ro"), QStringLiteral("immutable=1")}) {
        QSqlQuery attach(_db);
        attach.prepare(QStringLiteral("ATTACH DATABASE :uri AS stored"));
        attach.bindValue(QStringLiteral(":uri"), uri + QLatin1Char('?') + mode);
        if (!attach.exec()) {
            _report("attach", attach);
            continue;
        }
        QSqlQuery check(_db);
        if (check.exec(QStringLiteral("PRAGMA stored.user_version")) && check.next()) {
            version = check.value(0).toInt();
            break;
        }
        _report("attach", check);
        check.finish();
        _exec(QStringLiteral("DETACH DATABASE stored"));
    }
    if (version < 0 || version > schemaVersion) {
        openInMemory();
        return false;
    }
    // Its tables as they are, at its version; then the steps that bring a file up.
    const bool copied = version == 0 || _write("copy", [&] { return _copyStored(version); });
    _exec(QStringLiteral("DETACH DATABASE stored"));
    if (!copied || !_bringUpToDate(version, {})) {
        openInMemory();
        return false;
    }
    qCWarning(lcDiag).noquote() << "QelChatDatabase reads the file only; changes stay in memory";
    return true;
}

bool QelChatDatabase::_copyStored(int version) {
    // Foreign keys are checked at the commit, so the tables may come in any order.
    if (!_exec(QStringLiteral("PRAGMA defer_foreign_keys = ON")))
        return false;
    // Tables before their indexes; the search index is built from the messages, not copied.
    QSqlQuery schema(_db);
    if (!schema.exec(QStringLiteral("SELECT type, name, sql FROM stored.sqlite_master "
                                    "WHERE type IN ('table', 'index') AND sql IS NOT NULL "
                                    "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                                    "AND name NOT LIKE 'message\\_index%' ESCAPE '\\' "
                                    "ORDER BY type = 'index', rowid"))) {
        _report("copy", schema);
        return false;
    }
    QStringList statements;
    QStringList tables;
    while (schema.next()) {
        statements.append(schema.value(2).toString());
        if (schema.value(0).toString() == QLatin1String("table"))
            tables.append(schema.value(1).toString());
    }
    schema.finish();
    for (const QString& sql : statements)
        if (!_exec(sql))
            return false;
    for (const QString& table : tables)
        if (!_exec(
                QStringLiteral("INSERT INTO main.\"%1\" SELECT * FROM stored.\"%1\"").arg(table)))
            return false;
    return _exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

QelChatDatabase::FileState QelChatDatabase::_openFile(const QString& path,
                                                      const OpenHooks& hooks) {
    int version = 0;
    const FileState state = _connect(path, hooks, version);
    if (state != FileState::ok)
        return state;
    if (!_bringUpToDate(version, hooks))
        return FileState::notWritable;
    _persistent = path != kMemory;
    // Conversations removed and not restored before the last run ended.
    purgeRemoved();
    return FileState::ok;
}

QelChatDatabase::FileState QelChatDatabase::_connect(const QString& path, const OpenHooks& hooks,
                                                     int& version) {
    _close();
    const bool inMemory = path == kMemory;
    // The file exists, the user's only, before SQLite writes a page: its -wal and -journal
    // files take the main file's mode.
    if (!inMemory && !makeOwnerOnlyFile(path))
        qCWarning(lcDiag).noquote() << "QelChatDatabase cannot make its file the user's only";
    _db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connectionName);
    _db.setDatabaseName(path);
    // Another program holding the file is not waited for long; a read-only copy is attached
    // by its URI.
    _db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=500;QSQLITE_OPEN_URI"));
    if (!_db.open()) {
        qCWarning(lcDiag).noquote()
            << "QelChatDatabase cannot open the file:" << _db.lastError().databaseText();
        return FileState::unreadable;
    }
    auto stateOf = [this](const QSqlQuery& query) {
        _report("open", query);
        switch (primaryCode(query.lastError())) {
        case sqliteCorrupt:
        case sqliteNotADatabase:
            return FileState::corrupt;
        case sqliteBusy:
        case sqliteLocked:
            return FileState::inUse;
        case sqliteIoError:
        case sqliteCantOpen:
            return FileState::unreadable;
        case sqliteReadOnly:
        default:
            return FileState::notWritable;
        }
    };

    QSqlQuery query(_db);
    // Held until closed: no other program writes the file under us.
    if (!query.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")))
        return stateOf(query);
    // Deleted text is overwritten, whatever SQLite was built with.
    if (!query.exec(QStringLiteral("PRAGMA secure_delete = ON")))
        return stateOf(query);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return stateOf(query);
    version = query.value(0).toInt();
    query.finish();
    if (version > schemaVersion) {
        qCWarning(lcDiag).noquote() << "QelChatDatabase file of a newer version:" << version;
        return FileState::newerVersion;
    }
    if (version > 0) {
        // The ids go on from these while the rest of the opening runs.
        qint64 largest[2] = {0, 0};
        const char* tables[2] = {"conversations", "messages"};
        for (int i = 0; i < 2; ++i) {
            if (!query.exec(QStringLiteral("SELECT coalesce(max(id), 0) FROM %1")
                                .arg(QLatin1String(tables[i]))) ||
                !query.next())
                return stateOf(query);
            largest[i] = query.value(0).toLongLong();
            query.finish();
        }
        if (hooks.idsKnown)
            hooks.idsKnown(largest[0], largest[1]);
        // The conversations' own tables and their indexes; the search index (most of a big
        // file, and made again from the messages) is left out: checking every page of it made
        // each start cost time in proportion to the whole history.
        for (const char* table : tables) {
            if (!_checkWhole)
                break;
            if (!query.exec(QStringLiteral("PRAGMA quick_check(%1)").arg(QLatin1String(table))))
                return stateOf(query);
            const QString verdict = query.next() ? query.value(0).toString() : QString();
            query.finish();
            if (verdict != QLatin1String("ok")) {
                qCWarning(lcDiag).noquote() << "QelChatDatabase file fails its check:" << verdict;
                return FileState::corrupt;
            }
        }
    }
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
        return stateOf(query);
    query.finish();
    // Durable commits: a message written before a power cut is there after it (NORMAL may
    // lose the last ones). The wait is the worker's; the GUI thread never sees it.
    if (!query.exec(QStringLiteral("PRAGMA synchronous = FULL")) ||
        !query.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
        return stateOf(query);
    return FileState::ok;
}

bool QelChatDatabase::_bringUpToDate(int version, const OpenHooks& hooks) {
    // FTS5 may be missing from the SQLite that Qt was built with: then search scans.
    _fts5 = _searchIndexAllowed && _probeSearchIndex();
    _searchIndex = version >= kSearchIndexVersion && _repairSearchIndex(hooks);
    if (!_migrate(version, hooks))
        return false;
    if (!_searchIndex)
        qCWarning(lcDiag).noquote()
            << "QelChatDatabase has no FTS5 trigram index: search scans the messages";
    return true;
}

void QelChatDatabase::_close() {
    _queries.clear();
    const bool persistent = std::exchange(_persistent, false);
    const QString path = _db.isValid() ? _db.databaseName() : QString();
    if (_db.isValid()) {
        _db.close();
        _db = QSqlDatabase();
        QSqlDatabase::removeDatabase(_connectionName);
    }
    // Closed as it should be: the next open may trust the file as long as it is found so.
    if (persistent && !_closedNote.isEmpty() && !path.isEmpty()) {
        const OwnerOnlyFiles ownerOnly;
        QFile note(_closedNote);
        if (!note.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            note.write(_fileStamp(path)) < 0)
            QFile::remove(_closedNote);
        _closedNote.clear();
    }
}

QByteArray QelChatDatabase::_fileStamp(const QString& path) {
    QByteArray stamp;
    for (const QString& file : {path, path + QStringLiteral("-wal")}) {
        std::error_code error;
        const std::filesystem::path at(file.toStdU16String());
        const auto size = std::filesystem::file_size(at, error);
        const auto changed = error ? std::filesystem::file_time_type()
                                   : std::filesystem::last_write_time(at, error);
        stamp += QByteArray::number(error ? -1 : qint64(size)) + ' ' +
                 QByteArray::number(qint64(changed.time_since_epoch().count())) + '\n';
    }
    return stamp;
}

void QelChatDatabase::_setAside(const QString& path, const QString& why) {
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QFileInfo info(path);
    const QString aside =
        info.absolutePath() + QStringLiteral("/history-%1-%2.sqlite").arg(why, stamp);
    if (!QFile::rename(path, aside)) {
        qCWarning(lcDiag).noquote() << "QelChatDatabase cannot set the" << why << "file aside";
        return;
    }
    _setAsidePath = aside;
    QFile::rename(path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    qCWarning(lcDiag).noquote() << "QelChatDatabase set the" << why << "file aside as"
                                << QFileInfo(aside).fileName();
}

bool QelChatDatabase::_exec(const QString& sql) {
    QSqlQuery query(_db);
    if (query.exec(sql))
        return true;
    _report("exec", query);
    return false;
}

QSqlQuery& QelChatDatabase::_query(const QString& sql) {
    auto it = _queries.find(sql);
    if (it == _queries.end()) {
        QSqlQuery query(_db);
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            _report("prepare", query);
        it = _queries.insert(sql, query);
    }
    return *it;
}

void QelChatDatabase::_report(const char* what, const QSqlQuery& query) const {
    // SQLite's messages name tables and columns, never the values.
    qCWarning(lcDiag).noquote() << "QelChatDatabase" << what
                                << "failed:" << query.lastError().databaseText();
}

template <class Body> bool QelChatDatabase::_write(const char* what, Body&& body) {
    _missedRow = false;
    if (!_db.isOpen())
        return false;
    if (!_db.transaction()) {
        qCWarning(lcDiag).noquote()
            << "QelChatDatabase" << what << "cannot begin:" << _db.lastError().databaseText();
        return false;
    }
    if (body()) {
        if (_db.commit())
            return true;
        qCWarning(lcDiag).noquote()
            << "QelChatDatabase" << what << "cannot commit:" << _db.lastError().databaseText();
    }
    _db.rollback();
    return false;
}

bool QelChatDatabase::_migrate(int from, const OpenHooks& hooks) {
    // From the file's version on, one step per version: each case falls through to the next.
    static_assert(schemaVersion == 3, "a new version is a step function and a case here");
    switch (from) {
    case 0:
        if (!_migrateTo1())
            return false;
        [[fallthrough]];
    case 1:
        if (!_migrateTo2())
            return false;
        [[fallthrough]];
    case 2:
        if (!_migrateTo3(hooks))
            return false;
        [[fallthrough]];
    case schemaVersion:
        return true;
    default:
        return false;
    }
}

template <class Body> bool QelChatDatabase::_migrationStep(int version, Body&& body) {
    // A step cut short leaves the file at the version before it, whole.
    const QByteArray what = "migrate to " + QByteArray::number(version);
    return _write(what.constData(), [&] {
        return body() && _exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
    });
}

bool QelChatDatabase::_migrateTo1() {
    return _migrationStep(1, [&] {
        for (const QString& sql : firstVersionSchema())
            if (!_exec(sql))
                return false;
        return true;
    });
}

bool QelChatDatabase::_migrateTo2() {
    // An answer still streaming is told apart from a finished one (the first version's were
    // all finished). The search index this version made is the next step's to make now.
    return _migrationStep(2, [&] {
        return _exec(QStringLiteral(
                   "ALTER TABLE messages ADD COLUMN complete INTEGER NOT NULL DEFAULT 1")) &&
               _exec(QStringLiteral("CREATE INDEX messages_by_time ON messages (created_at)"));
    });
}

bool QelChatDatabase::_migrateTo3(const OpenHooks& hooks) {
    // The index keeps no positions (a search checks each message it finds against the text),
    // and an answer enters it once it is finished, not at every piece of its stream: the
    // unfinished ones are few and read directly.
    bool indexed = false;
    const bool migrated = _migrationStep(3, [&] {
        // Without FTS5 its table cannot be dropped, only left unused: a run that has FTS5
        // finds no triggers and builds it anew.
        if (!(_fts5 ? _dropSearchIndex() : _dropIndexTriggers()) ||
            !_exec(QStringLiteral(
                "CREATE INDEX messages_unfinished ON messages (id) WHERE complete = 0")))
            return false;
        // The index may be given up (closing, no room) and the step still kept: the next
        // start builds it.
        if (!_fts5 || !_exec(QStringLiteral("SAVEPOINT search_index")))
            return true;
        indexed = _createSearchIndex(hooks);
        if (!indexed)
            _exec(QStringLiteral("ROLLBACK TO search_index"));
        return _exec(QStringLiteral("RELEASE search_index"));
    });
    _searchIndex = migrated && indexed;
    return migrated;
}

bool QelChatDatabase::_probeSearchIndex() {
    QSqlQuery query(_db);
    bool works =
        query.exec(QStringLiteral(
            "CREATE VIRTUAL TABLE temp.search_probe USING fts5(text, tokenize = 'trigram')")) &&
        query.exec(QStringLiteral("INSERT INTO temp.search_probe (text) VALUES ('ОТВЕТЫ')")) &&
        query.exec(QStringLiteral(
            "SELECT count(*) FROM temp.search_probe WHERE search_probe MATCH '\"ответ\"'")) &&
        query.next() && query.value(0).toInt() == 1;
    query.finish();
    query.exec(QStringLiteral("DROP TABLE IF EXISTS temp.search_probe"));
    return works;
}

bool QelChatDatabase::_repairSearchIndex(const OpenHooks& hooks) {
    QSqlQuery query(_db);
    int triggers = 0;
    if (query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
                                  "name IN ('message_indexed', 'message_unindexed', "
                                  "'message_reindexed')")) &&
        query.next())
        triggers = query.value(0).toInt();
    query.finish();
    if (_fts5 && triggers == kIndexTriggers.size())
        return true;
    if (_fts5) {
        // Not kept by an earlier run without FTS5, or its build was given up: built anew.
        return _write("build the search index",
                      [&] { return _dropSearchIndex() && _createSearchIndex(hooks); });
    }
    // An index that cannot be kept up to date is dropped from use; a later run that has FTS5
    // builds it again.
    if (triggers > 0)
        _write("stop the search index", [&] { return _dropIndexTriggers(); });
    return false;
}

bool QelChatDatabase::_createSearchIndex(const OpenHooks& hooks) {
    // The triggers keep the index in step with the finished messages up to the mark within
    // each write's transaction; a streamed answer's many saves leave it alone until the last.
    // An insert's statements run in order: the batch moves the mark only after the first has
    // looked at it.
    const QString insertOne =
        QStringLiteral("INSERT INTO message_index (rowid, text) SELECT new.id, %1 "
                       "WHERE new.complete = 1 AND new.id <= %2;")
            .arg(kIndexed.arg(QStringLiteral("new.text")), kIndexedThrough);
    const QString insertBatch =
        QStringLiteral("INSERT INTO message_index (rowid, text) SELECT id, %1 FROM messages "
                       "WHERE new.id >= %2 + %3 AND id > %2 AND id <= new.id AND complete = 1; "
                       "UPDATE message_index_state SET indexed_through = new.id "
                       "WHERE new.id >= indexed_through + %3;")
            .arg(kIndexed.arg(QStringLiteral("text")), kIndexedThrough)
            .arg(kIndexBatch);
    const QString insertNew =
        QStringLiteral("INSERT INTO message_index (rowid, text) SELECT new.id, %1 "
                       "WHERE new.complete = 1;")
            .arg(kIndexed.arg(QStringLiteral("new.text")));
    const QString remove = QStringLiteral("INSERT INTO message_index (message_index, rowid, "
                                          "text) SELECT 'delete', old.id, %1 "
                                          "WHERE old.complete = 1;")
                               .arg(kIndexed.arg(QStringLiteral("old.text")));
    return _exec(QStringLiteral("CREATE VIRTUAL TABLE message_index USING fts5(text, "
                                "content = '', detail = none, tokenize = 'trigram')")) &&
           _exec(QStringLiteral(
               "CREATE TABLE message_index_state (indexed_through INTEGER NOT NULL)")) &&
           _fillSearchIndex(hooks) &&
           _exec(QStringLiteral("INSERT INTO message_index_state (indexed_through) "
                                "SELECT coalesce(max(id), 0) FROM messages")) &&
           _exec(QStringLiteral("CREATE TRIGGER message_indexed AFTER INSERT ON messages "
                                "BEGIN %1 %2 END")
                     .arg(insertOne, insertBatch)) &&
           _exec(QStringLiteral("CREATE TRIGGER message_unindexed AFTER DELETE ON messages "
                                "WHEN old.complete = 1 AND old.id <= %1 BEGIN %2 END")
                     .arg(kIndexedThrough, remove)) &&
           _exec(QStringLiteral("CREATE TRIGGER message_reindexed AFTER UPDATE OF text, complete "
                                "ON messages WHEN (old.complete = 1 OR new.complete = 1) "
                                "AND new.id <= %1 BEGIN %2 %3 END")
                     .arg(kIndexedThrough, remove, insertNew));
}

bool QelChatDatabase::_dropSearchIndex() {
    return _dropIndexTriggers() &&
           _exec(QStringLiteral("DROP TABLE IF EXISTS message_index_state")) &&
           _exec(QStringLiteral("DROP TABLE IF EXISTS message_index"));
}

bool QelChatDatabase::_dropIndexTriggers() {
    for (const QString& name : kIndexTriggers)
        if (!_exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name)))
            return false;
    return true;
}

bool QelChatDatabase::_fillSearchIndex(const OpenHooks& hooks) {
    // In batches, so that the work can tell how far it is and be given up between them.
    constexpr int kBatch = 2000;
    QSqlQuery count(_db);
    if (!count.exec(QStringLiteral("SELECT count(*) FROM messages")) || !count.next()) {
        _report("index", count);
        return false;
    }
    const qint64 total = count.value(0).toLongLong();
    count.finish();
    QSqlQuery batchEnd(_db);
    QSqlQuery fill(_db);
    if (!batchEnd.prepare(QStringLiteral("SELECT max(id), count(*) FROM (SELECT id FROM messages "
                                         "WHERE id > :after ORDER BY id LIMIT :size)")) ||
        !fill.prepare(QStringLiteral("INSERT INTO message_index (rowid, text) SELECT id, %1 "
                                     "FROM messages WHERE id > :after AND id <= :last "
                                     "AND complete = 1")
                          .arg(kIndexed.arg(QStringLiteral("text"))))) {
        _report("index", fill);
        return false;
    }
    qint64 done = 0;
    qint64 after = 0;
    if (hooks.progress)
        hooks.progress(done, total);
    for (;;) {
        if (hooks.interrupted && hooks.interrupted()) {
            qCInfo(lcDiag).noquote() << "QelChatDatabase index build given up; next start goes on";
            return false;
        }
        batchEnd.bindValue(QStringLiteral(":after"), after);
        batchEnd.bindValue(QStringLiteral(":size"), kBatch);
        if (!batchEnd.exec() || !batchEnd.next()) {
            _report("index", batchEnd);
            return false;
        }
        const qint64 rows = batchEnd.value(1).toLongLong();
        const qint64 last = batchEnd.value(0).toLongLong();
        batchEnd.finish();
        if (rows == 0)
            return true;
        fill.bindValue(QStringLiteral(":after"), after);
        fill.bindValue(QStringLiteral(":last"), last);
        if (!fill.exec()) {
            _report("index", fill);
            return false;
        }
        after = last;
        done += rows;
        if (hooks.progress)
            hooks.progress(qMin(done, total), total);
    }
}

void QelChatDatabase::setPageLimit(qint64 pages) {
    _exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
}

qint64 QelChatDatabase::largestConversationId() {
    QSqlQuery& query = _query(QStringLiteral("SELECT coalesce(max(id), 0) FROM conversations"));
    qint64 id = query.exec() && query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return id;
}

qint64 QelChatDatabase::largestMessageId() {
    QSqlQuery& query = _query(QStringLiteral("SELECT coalesce(max(id), 0) FROM messages"));
    qint64 id = query.exec() && query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return id;
}

bool QelChatDatabase::createConversation(qint64 id, const QString& title,
                                         const QelOpenAiChatOptions& options,
                                         const QDateTime& at) {
    return _write("createConversation", [&] {
        static const QString sql =
            QStringLiteral("INSERT INTO conversations (id, title, created_at, updated_at, %1) "
                           "VALUES (:id, :title, :created_at, :updated_at, %2)")
                .arg(optionColumns(), optionBinds());
        QSqlQuery& query = _query(sql);
        query.bindValue(QStringLiteral(":id"), id);
        query.bindValue(QStringLiteral(":title"), text(title));
        query.bindValue(QStringLiteral(":created_at"), msecs(at));
        query.bindValue(QStringLiteral(":updated_at"), msecs(at));
        bindOptions(query, options);
        if (query.exec())
            return true;
        _report("createConversation", query);
        return false;
    });
}

bool QelChatDatabase::appendMessage(qint64 id, qint64 conversationId,
                                    const QelChatMessage& message, bool complete,
                                    const QDateTime& at) {
    return _write("appendMessage", [&] {
        QSqlQuery& insert = _query(
            QStringLiteral("INSERT INTO messages (id, conversation_id, role, text, in_context, "
                           "created_at, complete) VALUES (:id, :conversation_id, :role, :text, "
                           ":in_context, :created_at, :complete)"));
        insert.bindValue(QStringLiteral(":id"), id);
        insert.bindValue(QStringLiteral(":conversation_id"), conversationId);
        insert.bindValue(QStringLiteral(":role"), roleColumn(message.role()));
        insert.bindValue(QStringLiteral(":text"), text(message.text()));
        insert.bindValue(QStringLiteral(":in_context"), message.inContext() ? 1 : 0);
        insert.bindValue(QStringLiteral(":created_at"), msecs(at));
        insert.bindValue(QStringLiteral(":complete"), complete ? 1 : 0);
        if (!insert.exec()) {
            _report("appendMessage", insert);
            return false;
        }
        QSqlQuery& touch = _query(
            QStringLiteral("UPDATE conversations SET updated_at = :updated_at WHERE id = :id"));
        touch.bindValue(QStringLiteral(":updated_at"), msecs(at));
        touch.bindValue(QStringLiteral(":id"), conversationId);
        return _changedOneRow("appendMessage", touch);
    });
}

bool QelChatDatabase::setMessageText(qint64 id, const QString& newText, bool complete,
                                     const QDateTime& at) {
    return _write("setMessageText", [&] {
        QSqlQuery& update = _query(QStringLiteral(
            "UPDATE messages SET text = :text, complete = :complete WHERE id = :id"));
        update.bindValue(QStringLiteral(":text"), text(newText));
        update.bindValue(QStringLiteral(":complete"), complete ? 1 : 0);
        update.bindValue(QStringLiteral(":id"), id);
        if (!_changedOneRow("setMessageText", update))
            return false;
        QSqlQuery& touch =
            _query(QStringLiteral("UPDATE conversations SET updated_at = :updated_at WHERE id = "
                                  "(SELECT conversation_id FROM messages WHERE id = :message)"));
        touch.bindValue(QStringLiteral(":updated_at"), msecs(at));
        touch.bindValue(QStringLiteral(":message"), id);
        return _changedOneRow("setMessageText", touch);
    });
}

bool QelChatDatabase::setInContext(qint64 id, bool inContext) {
    return _write("setInContext", [&] {
        QSqlQuery& query =
            _query(QStringLiteral("UPDATE messages SET in_context = :in_context WHERE id = :id"));
        query.bindValue(QStringLiteral(":in_context"), inContext ? 1 : 0);
        query.bindValue(QStringLiteral(":id"), id);
        return _changedOneRow("setInContext", query);
    });
}

bool QelChatDatabase::removeMessage(qint64 id) {
    const bool written = _write("removeMessage", [&] {
        QSqlQuery& query = _query(QStringLiteral("DELETE FROM messages WHERE id = :id"));
        query.bindValue(QStringLiteral(":id"), id);
        return _changedOneRow("removeMessage", query) && (!_searchIndex || _exec(kOptimizeIndex));
    });
    if (written)
        _scrubDeleted();
    return written;
}

bool QelChatDatabase::setOptions(qint64 conversationId, const QelOpenAiChatOptions& options) {
    return _write("setOptions", [&] {
        static const QString sql =
            QStringLiteral("UPDATE conversations SET %1 WHERE id = :id").arg(optionAssignments());
        QSqlQuery& query = _query(sql);
        bindOptions(query, options);
        query.bindValue(QStringLiteral(":id"), conversationId);
        return _changedOneRow("setOptions", query);
    });
}

bool QelChatDatabase::rename(qint64 conversationId, const QString& title) {
    return _write("rename", [&] {
        QSqlQuery& query =
            _query(QStringLiteral("UPDATE conversations SET title = :title WHERE id = :id"));
        query.bindValue(QStringLiteral(":title"), text(title));
        query.bindValue(QStringLiteral(":id"), conversationId);
        return _changedOneRow("rename", query);
    });
}

bool QelChatDatabase::setRemoved(qint64 conversationId, bool removed) {
    return _write("setRemoved", [&] {
        QSqlQuery& query =
            _query(QStringLiteral("UPDATE conversations SET removed = :removed WHERE id = :id"));
        query.bindValue(QStringLiteral(":removed"), removed ? 1 : 0);
        query.bindValue(QStringLiteral(":id"), conversationId);
        return _changedOneRow("setRemoved", query);
    });
}

bool QelChatDatabase::purgeRemoved() {
    bool purged = false;
    const bool written = _write("purgeRemoved", [&] {
        QSqlQuery removed(_db);
        if (!removed.exec(
                QStringLiteral("SELECT count(*) FROM conversations WHERE removed = 1")) ||
            !removed.next()) {
            _report("purgeRemoved", removed);
            return false;
        }
        purged = removed.value(0).toLongLong() > 0;
        removed.finish();
        if (!purged)
            return true;
        return _exec(QStringLiteral("DELETE FROM messages WHERE conversation_id IN "
                                    "(SELECT id FROM conversations WHERE removed = 1)")) &&
               _exec(QStringLiteral("DELETE FROM conversations WHERE removed = 1")) &&
               (!_searchIndex || _exec(kOptimizeIndex));
    });
    if (written && purged)
        _scrubDeleted();
    return written;
}

bool QelChatDatabase::removeAll() {
    const bool written = _write("removeAll", [&] {
        return _exec(QStringLiteral("DELETE FROM messages")) &&
               _exec(QStringLiteral("DELETE FROM conversations")) &&
               (!_searchIndex ||
                (_exec(QStringLiteral(
                     "INSERT INTO message_index (message_index) VALUES ('delete-all')")) &&
                 // The ids begin again from 1 at the next start: batches from there.
                 _exec(QStringLiteral("UPDATE message_index_state SET indexed_through = 0"))));
    });
    if (written)
        _scrubDeleted();
    return written;
}

void QelChatDatabase::_scrubDeleted() {
    // secure_delete has zeroed the freed cells; the write-ahead log still holds the pages as
    // they were until it is copied back and emptied.
    if (_persistent)
        _exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

bool QelChatDatabase::_changedOneRow(const char* what, QSqlQuery& query) {
    if (!query.exec()) {
        _report(what, query);
        return false;
    }
    if (query.numRowsAffected() == 1)
        return true;
    // The row written to is not there: nothing was saved, whatever the statement says.
    _missedRow = true;
    qCWarning(lcDiag).noquote() << "QelChatDatabase" << what << "found no row to change";
    return false;
}

QList<QelConversationSummary> QelChatDatabase::conversations() {
    QList<QelConversationSummary> list;
    QSqlQuery& query =
        _query(QStringLiteral("SELECT id, title, updated_at FROM conversations WHERE removed = 0 "
                              "ORDER BY updated_at DESC, id DESC"));
    if (!query.exec()) {
        _report("conversations", query);
        return list;
    }
    while (query.next())
        list.append({query.value(0).toLongLong(), query.value(1).toString(), utc(query.value(2))});
    query.finish();
    return list;
}

std::optional<QelStoredConversation> QelChatDatabase::conversation(qint64 id, int lastCount) {
    static const QString sql = QStringLiteral("SELECT title, created_at, updated_at, %1 "
                                              "FROM conversations WHERE id = :id AND removed = 0")
                                   .arg(optionColumns());
    QSqlQuery& head = _query(sql);
    head.bindValue(QStringLiteral(":id"), id);
    if (!head.exec()) {
        _report("conversation", head);
        return std::nullopt;
    }
    if (!head.next()) {
        head.finish();
        return std::nullopt;
    }
    QelStoredConversation stored;
    stored.id = id;
    stored.title = head.value(0).toString();
    stored.createdAt = utc(head.value(1));
    stored.updatedAt = utc(head.value(2));
    stored.options = readOptions(head, 3);
    head.finish();

    // The last ones newest first, so that LIMIT takes them; one more tells whether there are
    // earlier ones.
    QSqlQuery& messages = _query(
        lastCount > 0 ? QStringLiteral("SELECT id, role, text, in_context, created_at, complete "
                                       "FROM messages WHERE conversation_id = :conversation_id "
                                       "ORDER BY id DESC LIMIT :limit")
                      : QStringLiteral("SELECT id, role, text, in_context, created_at, complete "
                                       "FROM messages WHERE conversation_id = :conversation_id "
                                       "ORDER BY id"));
    messages.bindValue(QStringLiteral(":conversation_id"), id);
    if (lastCount > 0)
        messages.bindValue(QStringLiteral(":limit"), lastCount + 1);
    std::optional<QList<QelStoredMessage>> read = _readMessages(messages, "conversation");
    if (!read)
        return std::nullopt;
    if (lastCount > 0) {
        stored.hasEarlier = read->size() > lastCount;
        if (stored.hasEarlier)
            read->removeLast();
        std::reverse(read->begin(), read->end());
    }
    stored.messages = std::move(*read);
    return stored;
}

std::optional<QList<QelStoredMessage>> QelChatDatabase::messagesBefore(qint64 conversationId,
                                                                       qint64 messageId) {
    QSqlQuery& messages =
        _query(QStringLiteral("SELECT id, role, text, in_context, created_at, complete "
                              "FROM messages WHERE conversation_id = :conversation_id "
                              "AND id < :before ORDER BY id"));
    messages.bindValue(QStringLiteral(":conversation_id"), conversationId);
    messages.bindValue(QStringLiteral(":before"), messageId);
    return _readMessages(messages, "messagesBefore");
}

std::optional<QList<QelStoredMessage>> QelChatDatabase::_readMessages(QSqlQuery& messages,
                                                                      const char* what) {
    if (!messages.exec()) {
        _report(what, messages);
        return std::nullopt;
    }
    QList<QelStoredMessage> read;
    while (messages.next()) {
        QelStoredMessage message;
        message.id = messages.value(0).toLongLong();
        message.message = QelChatMessage(roleOf(messages.value(1)), messages.value(2).toString(),
                                         messages.value(3).toInt() != 0);
        message.createdAt = utc(messages.value(4));
        message.cutOff = messages.value(5).toInt() == 0;
        read.append(std::move(message));
    }
    messages.finish();
    return read;
}

QList<QelSearchHit> QelChatDatabase::search(const QString& query, int limit,
                                            const std::function<bool()>& stop) {
    const QString wanted = QelSearchText::normalizedQuery(query);
    if (wanted.isEmpty() || limit <= 0)
        return {};
    const QString folded = QelSearchText::folded(wanted);
    QList<QelSearchHit> hits = _scanTitles(folded, limit);
    // The trigram index cannot look for fewer than three characters.
    if (QelSearchText::characterCount(wanted) < QelSearchText::shortestMessageQuery)
        return hits;
    hits += _searchIndex ? _searchIndexed(wanted, folded, limit, stop)
                         : _scanMessages(folded, limit, stop);
    return _newestFirst(std::move(hits), limit);
}

QList<QelSearchHit> QelChatDatabase::_newestFirst(QList<QelSearchHit> hits, int limit) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const QelSearchHit& a, const QelSearchHit& b) { return a.at > b.at; });
    if (hits.size() > limit)
        hits.resize(limit);
    return hits;
}

QList<QelSearchHit> QelChatDatabase::_searchIndexed(const QString& query, const QString& folded,
                                                    int limit, const std::function<bool()>& stop) {
    QList<QelSearchHit> hits;
    // Candidates newest first: the finished messages that hold every trigram of the query,
    // and those the index does not hold: the finished ones waiting for it and the unfinished. Each
    // is read and kept only when its text holds the query itself. The candidates lead the join:
    // led by the time index, SQLite walked every message.
    QSqlQuery& found = _query(QStringLiteral(
        "SELECT m.id, m.conversation_id, m.created_at, c.title FROM (SELECT rowid AS id "
        "FROM message_index WHERE message_index MATCH :trigrams UNION ALL SELECT id FROM "
        "messages WHERE id > (SELECT indexed_through FROM message_index_state) AND complete = 1 "
        "UNION ALL SELECT id FROM messages WHERE complete = 0) AS candidate "
        "CROSS JOIN messages AS m "
        "ON m.id = candidate.id JOIN conversations AS c ON c.id = m.conversation_id "
        "WHERE c.removed = 0 ORDER BY m.created_at DESC, m.id DESC"));
    found.bindValue(QStringLiteral(":trigrams"), QelSearchText::ftsTrigrams(query));
    if (!found.exec()) {
        _report("search", found);
        return hits;
    }
    int seen = 0;
    while (hits.size() < limit && found.next()) {
        if (++seen % 64 == 0 && stop && stop()) {
            found.finish();
            return {};
        }
        QelSearchHit hit;
        hit.messageId = found.value(0).toLongLong();
        hit.conversationId = found.value(1).toLongLong();
        hit.at = utc(found.value(2));
        hit.title = found.value(3).toString();
        if (_readHit(hit, folded))
            hits.append(std::move(hit));
    }
    found.finish();
    if (stop && stop())
        return {};
    return hits;
}

bool QelChatDatabase::_readHit(QelSearchHit& hit, const QString& folded) {
    QSqlQuery& texts = _query(QStringLiteral("SELECT text FROM messages WHERE id = :id"));
    texts.bindValue(QStringLiteral(":id"), hit.messageId);
    const QString messageText =
        texts.exec() && texts.next() ? texts.value(0).toString() : QString();
    texts.finish();
    if (!QelSearchText::folded(messageText).contains(folded))
        return false;
    auto excerpt = QelSearchText::excerpt(messageText, folded);
    hit.excerpt = std::move(excerpt.text);
    hit.matches = std::move(excerpt.matches);
    return true;
}

QList<QelSearchHit> QelChatDatabase::_scanMessages(const QString& folded, int limit,
                                                   const std::function<bool()>& stop) {
    QList<QelSearchHit> hits;
    QSqlQuery& all =
        _query(QStringLiteral("SELECT m.id, m.conversation_id, m.created_at, c.title, m.text "
                              "FROM messages AS m JOIN conversations AS c "
                              "ON c.id = m.conversation_id WHERE c.removed = 0 "
                              "ORDER BY m.created_at DESC, m.id DESC"));
    if (!all.exec()) {
        _report("search", all);
        return hits;
    }
    int seen = 0;
    while (hits.size() < limit && all.next()) {
        if (++seen % 256 == 0 && stop && stop())
            break;
        const QString messageText = all.value(4).toString();
        if (!QelSearchText::folded(messageText).contains(folded))
            continue;
        QelSearchHit hit;
        hit.messageId = all.value(0).toLongLong();
        hit.conversationId = all.value(1).toLongLong();
        hit.at = utc(all.value(2));
        hit.title = all.value(3).toString();
        auto excerpt = QelSearchText::excerpt(messageText, folded);
        hit.excerpt = std::move(excerpt.text);
        hit.matches = std::move(excerpt.matches);
        hits.append(std::move(hit));
    }
    all.finish();
    return hits;
}

QList<QelSearchHit> QelChatDatabase::_scanTitles(const QString& folded, int limit) {
    QList<QelSearchHit> hits;
    QSqlQuery& all =
        _query(QStringLiteral("SELECT id, title, updated_at FROM conversations WHERE removed = 0 "
                              "ORDER BY updated_at DESC, id DESC"));
    if (!all.exec()) {
        _report("search", all);
        return hits;
    }
    while (hits.size() < limit && all.next()) {
        const QString title = all.value(1).toString();
        if (!QelSearchText::folded(title).contains(folded))
            continue;
        QelSearchHit hit;
        hit.conversationId = all.value(0).toLongLong();
        hit.title = title;
        hit.at = utc(all.value(2));
        auto excerpt = QelSearchText::excerpt(title, folded);
        hit.excerpt = std::move(excerpt.text);
        hit.matches = std::move(excerpt.matches);
        hits.append(std::move(hit));
    }
    all.finish();
    return hits;
}
