/*
 * Checks the conversation store on real files: what is written comes back after a reopen, files of
 * older schema versions are migrated, and a file that is damaged, locked or read-only leaves the
 * chat working. A typical test queues writes, waits with flush() or a read, and then opens the
 * account again or looks into the file with a connection of its own. Destroying a store writes
 * what is queued, so a block around a store stands for one run of the program. main() also plays
 * the child process of the read-only tests, which start this same program as another user and
 * compare what it prints.
 */
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/history/qel_chat_database.h"
#include "qel_gpt_app/history/qel_chat_store.h"
#include "tests/support/qel_test_wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// One message of the roundTrip table. The text may be a null QString, for which the test expects
// an empty one back.
struct MessageRow {
    bool bot = false;
    QString text;
    bool inContext = true;
};

// The "example" in it is what the folder tests look for, to see that no name on the disk gives the
// account away.
const QString kAccount = QStringLiteral("user-7f3a@example.com");
// What the fixtures' histories are searched for: a title and two messages, ё typed as е.
const QString kFixtureQuery = QStringLiteral("елк");

// The ways in which the file refuses a write to the child process; _makeReadOnlyForNobody() turns
// each into owners and modes. In the first the child owns the file and can give itself the right
// to write, in the other two it cannot.
enum class ReadOnly { ownFileWithoutWrite, someoneElsesFile, readOnlyFolder };

// A path that cannot be opened reads as empty. badFile() uses this for a directory in place of the
// file, and deletedTextLeavesTheFile() for a "-wal" file that may be gone once the store is
// closed.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content, as WriteOnly truncates the file first. A write cut short counts as a
// failure, like a path that cannot be opened.
bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs statements on a database file with a connection of the test's own.
class RawDatabase {
public:
    // Qt keeps connections by name, and adding a second one under a name in use would replace the
    // first. The serial number gives each object its own: "raw-1", "raw-2" and so on.
    explicit RawDatabase(const QString& path) : _name(QStringLiteral("raw-%1").arg(++_serial)) {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _name);
        db.setDatabaseName(path);
        // SQLite creates a file that does not exist yet, which the tests that build a database
        // from nothing rely on. The result is not checked here; a failed open shows in the
        // statements that follow.
        db.open();
    }
    ~RawDatabase() {
        {
            // The handle sits in an inner block so that it is gone before removeDatabase(), which
            // requires that no QSqlDatabase object still uses the connection. The false keeps
            // database() from opening the connection again.
            auto db = QSqlDatabase::database(_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(_name);
    }
    bool exec(const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(_name, false));
        return query.exec(sql);
    }
    QString connectionName() const { return _name; }
    // Gives the first column of the first row. A failed statement or an empty result gives an
    // invalid QVariant, which toInt() and toLongLong() turn into 0.
    QVariant value(const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(_name, false));
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    }

    // Each table, index and trigger as (type, name, statement), in name order; the search
    // index's own tables are its module's, not the schema's.
    QStringList schema() {
        // SQLite's automatic indexes have no statement and are left out. The underscores in the
        // pattern are escaped, since LIKE takes a plain one for any character. A failed query
        // gives the entry "unreadable", so that it cannot pass for an empty schema.
        QSqlQuery query(QSqlDatabase::database(_name, false));
        QStringList entries;
        if (!query.exec(QStringLiteral(
                "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL "
                "AND name NOT LIKE 'message\\_index\\_%' ESCAPE '\\' ORDER BY name")))
            return {QStringLiteral("unreadable")};
        while (query.next())
            entries.append(query.value(0).toString() + u' ' + query.value(1).toString() + u' ' +
                           query.value(2).toString());
        return entries;
    }

private:
    static inline int _serial = 0;
    QString _name;
};

// QEL_STORE_FIXTURES has to be a string literal, as the compiler joins it to the one beside it.
// Version 2 gives the file "history_v2.sqlite" in that folder.
QString fixture(int version) {
    return QStringLiteral(QEL_STORE_FIXTURES "/history_v%1.sqlite").arg(version);
}

// All that a store shows of its history, a line each: the list, every conversation whole, and
// what a search finds.
QString historySeen(QelChatStore& store, const QString& query) {
    // The text is made for comparison: readOnlyHistoryOfEachVersion() takes it once from a
    // migrated file and once from the same file opened read-only, and the two must be equal. Times
    // are therefore written as milliseconds, free of zone and format, and ids are part of each
    // line.
    QStringList lines;
    for (const QelConversationSummary& summary : qelWait(store.conversations())) {
        lines.append(QStringLiteral("conversation %1 \"%2\" updated %3")
                         .arg(summary.id)
                         .arg(summary.title)
                         .arg(summary.updatedAt.toMSecsSinceEpoch()));
        const auto stored = qelWait(store.conversation(summary.id));
        // A conversation that is listed but cannot be read leaves a line of its own, so the loss
        // shows in the comparison instead of passing as a shorter text.
        if (!stored) {
            lines.append(QStringLiteral("  not read"));
            continue;
        }
        lines.append(QStringLiteral("  created %1, options %2")
                         .arg(stored->createdAt.toMSecsSinceEpoch())
                         .arg(stored->options.toJson()));
        for (const QelStoredMessage& message : stored->messages)
            lines.append(QStringLiteral("  message %1 by %2 at %3%4%5: \"%6\"")
                             .arg(message.id)
                             .arg(message.message.role().wireText())
                             .arg(message.createdAt.toMSecsSinceEpoch())
                             .arg(message.message.inContext() ? "" : ", out of context")
                             .arg(message.cutOff ? ", cut off" : "")
                             .arg(message.message.text()));
    }
    // A search may answer nothing at all, which is not the same as an empty list; here both give
    // no "found" line.
    const auto hits = qelWait(store.search(query));
    for (const QelSearchHit& hit : hits ? *hits : QList<QelSearchHit>())
        lines.append(QStringLiteral("found %1 of %2: \"%3\"")
                         .arg(hit.messageId)
                         .arg(hit.conversationId)
                         .arg(hit.excerpt));
    return lines.join(u'\n');
}

} // namespace

// QtTest carries the columns of a data table in QVariants, so the types used with addColumn() and
// QFETCH have to be declared to the meta-type system.
Q_DECLARE_METATYPE(MessageRow)
Q_DECLARE_METATYPE(ReadOnly)
Q_DECLARE_METATYPE(QelOpenAiChatOptions)

class TestQelChatStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void accountFolderIsAHashOfTheId();
    void roundTrip_data();
    void roundTrip();
    void editsAndIdsSurviveARestart();
    void filesAreTheUsersOnly();
    void everyVersionHasAFixture();
    void migratesEachVersion_data();
    void migratesEachVersion();
    void badFile_data();
    void badFile();
    void secondStoreOnTheSameAccountWorksInMemory();
    void unusableFolderWorksInMemory();
    void searchIndexIsRebuiltAfterARunWithoutIt();
    void fullDiskReportsAndGoesOn();
    void accountsNeverSeeEachOther();
    void removedConversationCanBeRestored();
    void removedConversationIsPurged();
    void streamedTextKeepsTheLatestInOrder();
    void streamedTextsWaitingAreCoalesced();
    void unfinishedAnswerReadsBackCutOff();
    void streamedAnswerEntersTheIndexOnceFinished();
    void givenUpReadAnswersNothing();
    void fileIsTrustedOnlyAsItWasClosed();

    void readOnlyHistoryIsReadNotMoved_data();
    void readOnlyHistoryIsReadNotMoved();
    void readOnlyHistoryOfEachVersion_data();
    void readOnlyHistoryOfEachVersion();
    void writesWaitOnlyForTheIdsNotForTheIndex_data();
    void writesWaitOnlyForTheIdsNotForTheIndex();
    void closingGivesUpTheIndexBuild_data();
    void closingGivesUpTheIndexBuild();
    void failedWritesAreWrittenInOrderOnceThereIsRoom();
    void deletedTextLeavesTheFile_data();
    void deletedTextLeavesTheFile();
    void searchFindsTitlesAtAnyLength_data();
    void searchFindsTitlesAtAnyLength();

private:
    std::unique_ptr<QelChatStore> _open(const QString& account = kAccount);
    QString _folder(const QString& account = kAccount) const {
        return QelChatStore::accountFolder(_root->path(), account);
    }
    QString _file(const QString& account = kAccount) const {
        return _folder(account) + QLatin1Char('/') + QelChatDatabase::fileName();
    }

    // A history of `count` messages written straight into the file, with no search index: the
    // next open builds it. Version 1 had none; one of version 2 lost it to a run without FTS5.
    void _writeUnindexedHistory(int count, int version);
    // Runs this test program as the user "nobody" with the given arguments.
    void _runAsNobody(const QStringList& arguments, QString& output);
    // Makes the account's file one that "nobody" may read, not write.
    void _makeReadOnlyForNobody(ReadOnly kind);

    // init() makes a new folder before each test function and each of its data rows, and cleanup()
    // deletes it, so no history passes from one row to the next. A store opened in a test is a
    // local of it and is closed before that.
    std::unique_ptr<QTemporaryDir> _root;
};

void TestQelChatStore::initTestCase() {
    // The tests compare problem() with texts from qelTr(), so the catalogue has to be loaded
    // before the first of them runs.
    QelCatalogue::instance().init(QelPaths::assetRoot());
    QVERIFY(QelCatalogue::instance().isLoaded());
}

void TestQelChatStore::init() {
    _root = std::make_unique<QTemporaryDir>();
    QVERIFY(_root->isValid());
}

void TestQelChatStore::cleanup() {
    _root.reset();
}

// Opens the account under _root, waits until open() is done and hands the store to the caller. It
// does not look at problem(), as several tests expect one.
std::unique_ptr<QelChatStore> TestQelChatStore::_open(const QString& account) {
    auto store = std::make_unique<QelChatStore>(_root->path(), account);
    qelWait(store->open());
    return store;
}

void TestQelChatStore::accountFolderIsAHashOfTheId() {
    const QString folder = QelChatStore::accountFolder(QStringLiteral("/r"), kAccount);
    // The folder name is the SHA-256 of the id's UTF-8 bytes as 64 hex digits. Any change to this
    // rule would make the store look for existing histories under another name and start empty.
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(kAccount.toUtf8(), QCryptographicHash::Sha256).toHex());
    QCOMPARE(folder, QStringLiteral("/r/") + expected);
    QVERIFY(!folder.contains(QStringLiteral("example")));
    QVERIFY(QelChatStore::accountFolder(QStringLiteral("/r"), QStringLiteral("other")) != folder);
}

void TestQelChatStore::roundTrip_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QelOpenAiChatOptions>("options");
    QTest::addColumn<QList<MessageRow>>("messages");

    QTest::newRow("plain") << QStringLiteral("Hello") << QelOpenAiChatOptions()
                           << QList<MessageRow>{{false, QStringLiteral("Hi there"), true},
                                                {true, QStringLiteral("Hello!"), true}};
    QTest::newRow("Cyrillic, context switched off")
        << QStringLiteral("Рецепт борща") << QelOpenAiChatOptions(0.3, 2, false, 1200, 0.5, -1.25)
        << QList<MessageRow>{{false, QStringLiteral("Как сварить борщ? Ёмкость — 5 л."), false},
                             {true, QStringLiteral("Сначала бульон,\nпотом свёкла."), true}};
    QTest::newRow("emoji and other planes")
        << QStringLiteral("😀 Смайлы 𝄞") << QelOpenAiChatOptions()
        << QList<MessageRow>{{false, QStringLiteral("👍🏽 👨‍👩‍👧 中文"), true}};
    // One line is 19 QChars, the emoji counting as two, and 34 bytes in UTF-8. Times 55000 that is
    // 1045000 QChars or 1870000 bytes, spread over a great many database pages.
    QTest::newRow("1 MB message")
        << QStringLiteral("Длинный ответ") << QelOpenAiChatOptions()
        << QList<MessageRow>{
               {false, QStringLiteral("Дай длинный текст"), true},
               {true, QStringLiteral("Строка текста ё 🙂\n").repeated(55000),
                true}};
    // The first text is null and the second empty. Both have to come back as an empty text,
    // without the row being refused or dropped.
    QTest::newRow("empty title and texts, default options")
        << QString() << QelOpenAiChatOptions()
        << QList<MessageRow>{{false, QString(), true}, {true, QStringLiteral(""), false}};
    QTest::newRow("no messages") << QStringLiteral("Пусто") << QelOpenAiChatOptions()
                                 << QList<MessageRow>{};
}

void TestQelChatStore::roundTrip() {
    QFETCH(QString, title);
    QFETCH(QelOpenAiChatOptions, options);
    QFETCH(QList<MessageRow>, messages);

    qint64 id = 0;
    QList<qint64> messageIds;
    // One millisecond of slack for the checks of the stamps below.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    {
        auto store = _open();
        QVERIFY2(store->problem().isEmpty(), qPrintable(store->problem()));
        QVERIFY(store->isPersistent());
        // No waiting between the conversation and its messages: the ids are known at once.
        id = store->createConversation(title, options);
        for (const MessageRow& row : messages)
            messageIds.append(store->appendMessage(
                id, {row.bot ? QelChatRole::bot : QelChatRole::user, row.text, row.inContext}));
    } // the destructor writes what is queued

    // A second store on the same folder: the first is gone, so what this one shows can come from
    // the file alone.
    auto store = _open();
    QVERIFY2(store->problem().isEmpty(), qPrintable(store->problem()));
    const auto list = qelWait(store->conversations());
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].id, id);
    // A null title is stored as an empty one, so that is what the list is expected to give.
    QCOMPARE(list[0].title, title.isNull() ? QStringLiteral("") : title);
    QVERIFY(list[0].updatedAt >= before);
    QCOMPARE(list[0].updatedAt.timeSpec(), Qt::UTC);

    const auto stored = qelWait(store->conversation(id));
    QVERIFY(stored);
    QCOMPARE(stored->id, id);
    QCOMPARE(stored->title, list[0].title);
    QCOMPARE(stored->options, options);
    QVERIFY(stored->createdAt >= before);
    QCOMPARE(stored->updatedAt, list[0].updatedAt);
    QCOMPARE(stored->messages.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        const QelStoredMessage& message = stored->messages[i];
        QCOMPARE(message.id, messageIds[i]);
        QCOMPARE(message.message.role(), messages[i].bot ? QelChatRole::bot : QelChatRole::user);
        QCOMPARE(message.message.text(),
                 messages[i].text.isNull() ? QStringLiteral("") : messages[i].text);
        QCOMPARE(message.message.inContext(), messages[i].inContext);
        QVERIFY(message.createdAt >= stored->createdAt);
        QVERIFY(!message.cutOff);
    }
    // The file holds one conversation, so the next id belongs to none. The answer is then no
    // conversation at all, not an empty one.
    QVERIFY(!qelWait(store->conversation(id + 1)));
}

void TestQelChatStore::editsAndIdsSurviveARestart() {
    qint64 first = 0, second = 0, a = 0, b = 0, c = 0;
    const QelOpenAiChatOptions changed(0.1, 3, false, 100, 1.0, 2.0);
    {
        auto store = _open();
        first = store->createConversation(QStringLiteral("Первый"), {});
        second = store->createConversation(QStringLiteral("Второй"), {});
        // All writes from here on go to the first conversation. They move it ahead of the second
        // in the list, although the second was created later.
        a = store->appendMessage(first, {QelChatRole::user, QStringLiteral("a"), true});
        b = store->appendMessage(first, {QelChatRole::bot, QStringLiteral("b"), true});
        c = store->appendMessage(first, {QelChatRole::user, QStringLiteral("c"), true});
        store->setInContext(b, false);
        // The first message goes, and the two after it must keep their ids and their order.
        store->removeMessage(a);
        store->setOptions(first, changed);
        store->rename(first, QStringLiteral("Переименован"));
        qelWait(store->flush());
    }
    auto store = _open();
    const auto list = qelWait(store->conversations());
    QCOMPARE(list.size(), 2);
    // The conversation written to last comes first.
    QCOMPARE(list[0].id, first);
    QCOMPARE(list[0].title, QStringLiteral("Переименован"));
    QCOMPARE(list[1].id, second);
    const auto stored = qelWait(store->conversation(first));
    QVERIFY(stored);
    QCOMPARE(stored->options, changed);
    QCOMPARE(stored->messages.size(), 2);
    QCOMPARE(stored->messages[0].id, b);
    QVERIFY(!stored->messages[0].message.inContext());
    QCOMPARE(stored->messages[1].id, c);

    // Ids go on after the largest stored ones.
    const qint64 third = store->createConversation(QStringLiteral("Третий"), {});
    QVERIFY(third > second);
    QVERIFY(store->appendMessage(third, {QelChatRole::user, QStringLiteral("d"), true}) > c);
}

void TestQelChatStore::filesAreTheUsersOnly() {
#ifdef Q_OS_UNIX
    // What a process makes is readable by all unless told otherwise.
    const mode_t before = ::umask(022);
    // The umask belongs to the whole process. The guard puts it back even when a failed check
    // returns early, so the tests after this one run under the old value.
    auto restore = qScopeGuard([before] { ::umask(before); });
#endif
    // Owner, group and others; the "user" bits repeat the owner's.
    const auto mask = QFile::Permissions::fromInt(0x7077);
    const auto folderMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const auto fileMode = QFile::ReadOwner | QFile::WriteOwner;
    // A fresh history root, as on a new computer, and one left readable by an earlier version.
    for (const QString& rootName : {QStringLiteral("new/history"), QStringLiteral("old")}) {
        const QString root = _root->filePath(rootName);
        if (rootName == QLatin1String("old")) {
            QVERIFY(QDir().mkpath(root));
            // The old root starts at mode 0705, open for others to list and enter. The store has
            // to take that right away, not merely create new folders correctly.
            QVERIFY(QFile::setPermissions(root, folderMode | QFile::ReadOther | QFile::ExeOther));
        }
        // For "new/history" neither level exists yet, so the store has to create both itself.
        QelChatStore store(root, kAccount);
        qelWait(store.open());
        QVERIFY2(store.problem().isEmpty(), qPrintable(store.problem()));
        store.createConversation(QStringLiteral("x"), {});
        qelWait(store.flush());
        const QString folder = QelChatStore::accountFolder(root, kAccount);
        QCOMPARE(QFile::permissions(root) & mask, folderMode);
        QCOMPARE(QFile::permissions(folder) & mask, folderMode);
        // Every file of the store while it runs: the database, its log, the lock.
        const QStringList files = QDir(folder).entryList(QDir::Files);
        QVERIFY2(files.contains(QelChatDatabase::fileName() + QStringLiteral("-wal")),
                 qPrintable(files.join(u' ')));
        QVERIFY(files.contains(QStringLiteral("history.lock")));
        for (const QString& name : files)
            QVERIFY2((QFile::permissions(folder + u'/' + name) & mask) == fileMode,
                     qPrintable(name));
    }
    {
        auto store = _open();
        store->createConversation(QStringLiteral("x"), {});
        qelWait(store->flush());
        QCOMPARE(QFile::permissions(_folder()) & mask, folderMode);
        QCOMPARE(QFile::permissions(_file()) & mask, fileMode);
    }
    // Nothing in the folder names the account.
    for (const QString& name :
         QDir(_root->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        QVERIFY2(!name.contains(QStringLiteral("example")), qPrintable(name));
}

void TestQelChatStore::everyVersionHasAFixture() {
    // The migration tests open a file of each version: a new version brings its own.
    for (int version = 1; version <= QelChatDatabase::schemaVersion; ++version) {
        QVERIFY2(QFile::exists(fixture(version)), qPrintable(fixture(version)));
        RawDatabase raw(fixture(version));
        // A fixture saved under the wrong number would make migratesEachVersion() try another step
        // than the one its row names.
        QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), version);
    }
}

void TestQelChatStore::migratesEachVersion_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<QList<qint64>>("cutOff"); // answers stored while they still came in
    QTest::addColumn<bool>("buildsIndex");     // else the file's own search index is used

    QTest::newRow("version 1: no complete flag, no search index") << 1 << QList<qint64>{} << true;
    // Message 6 is the answer this file holds unfinished. The file has a search index, but not the
    // present kind, so an index is built at the open just as for version 1.
    QTest::newRow("version 2: an index with positions, of every message")
        << 2 << QList<qint64>{6} << true;
    QTest::newRow("version 3, the current one") << 3 << QList<qint64>{6} << false;
}

void TestQelChatStore::migratesEachVersion() {
    QFETCH(int, version);
    QFETCH(QList<qint64>, cutOff);
    QFETCH(bool, buildsIndex);
    qint64 largestId = 0;
    qint64 kept = 0; // messages of the conversations that were not removed
    {
        RawDatabase raw(fixture(version));
        QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), version);
        // The fixture is what the first version wrote.
        if (version == 1) {
            for (const QString& sql : QelChatDatabase::firstVersionSchema()) {
                // Word 2, counted from 0, is the name: a statement that begins "CREATE TABLE
                // messages" gives "messages". The statement found under that name has to be the
                // same text, character for character.
                const QString name = sql.section(QLatin1Char(' '), 2, 2);
                QCOMPARE(
                    raw.value(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '%1'")
                                  .arg(name))
                        .toString(),
                    sql);
            }
        }
        // Both numbers are taken before the migration: largestId to see that new ids go on after
        // it, kept to see that no message is lost except those of the removed conversation.
        largestId = raw.value(QStringLiteral("SELECT max(id) FROM messages")).toLongLong();
        kept = raw.value(QStringLiteral("SELECT count(*) FROM messages WHERE conversation_id IN "
                                        "(SELECT id FROM conversations WHERE removed = 0)"))
                   .toLongLong();
    }
    // A new file, for the schema that a migrated one must have.
    const QString other = QStringLiteral("other@example.com");
    // Opening an account that has no file creates one with the current schema. The store is closed
    // at once, so that the file is complete when its schema is read.
    _open(other).reset();
    const QStringList newSchema = RawDatabase(_file(other)).schema();

    QVERIFY(QDir().mkpath(_folder()));
    QVERIFY(QFile::copy(fixture(version), _file()));
    // QFile::copy() takes the permissions of the fixture along, so the right to write is set here
    // explicitly.
    QFile::setPermissions(_file(), QFile::ReadOwner | QFile::WriteOwner);
    {
        QelChatStore store(_root->path(), kAccount);
        // Connected before open(), since the signal comes while the file is being opened.
        QSignalSpy preparing(&store, &QelChatStore::preparing);
        qelWait(store.open());
        QVERIFY2(store.problem().isEmpty(), qPrintable(store.problem()));
        QVERIFY(store.hasSearchIndex());
        // The signal belongs to the building of an index, so a file whose own index is used must
        // not cause it.
        QCOMPARE(!preparing.isEmpty(), buildsIndex);
        const auto list = qelWait(store.conversations());
        QCOMPARE(list.size(), 2); // the one removed in the last run is gone
        QCOMPARE(list[0].title, QStringLiteral("Ёлка на Новый год"));
        QCOMPARE(list[0].updatedAt, QDateTime(QDate(2026, 11, 3), QTime(9, 1), Qt::UTC));
        QCOMPARE(list[1].title, QStringLiteral("Рецепт борща"));
        const auto stored = qelWait(store.conversation(2));
        QVERIFY(stored);
        QCOMPARE(stored->options, QelOpenAiChatOptions(0.5, 2, false, 800, 0.25, 1.5));
        QCOMPARE(stored->messages.size(), 2);
        QCOMPARE(stored->messages[0].message.text(), QStringLiteral("Когда ставить ёлку?"));
        QVERIFY(!stored->messages[0].message.inContext());
        QCOMPARE(stored->messages[1].message.role(), QelChatRole::bot);
        QVERIFY(!qelWait(store.conversation(3)));
        // The first version kept finished answers only.
        QList<qint64> seenCutOff;
        for (const QelConversationSummary& summary : list) {
            const auto whole = qelWait(store.conversation(summary.id));
            QVERIFY(whole);
            for (const QelStoredMessage& message : whole->messages)
                if (message.cutOff)
                    seenCutOff.append(message.id);
        }
        QCOMPARE(seenCutOff, cutOff);

        // Messages of the file are found by search; new ones go on after them.
        const auto hits = qelWait(store.search(QStringLiteral("свекл")));
        QVERIFY(hits);
        QCOMPARE(hits->size(), 1);
        QCOMPARE(hits->at(0).messageId, 2);
        // An answer cut off in an earlier run is found too, though the index does not hold it.
        const auto cutOffHits = qelWait(store.search(QStringLiteral("картофель")));
        QVERIFY(cutOffHits);
        QList<qint64> cutOffFound;
        for (const QelSearchHit& hit : *cutOffHits)
            cutOffFound.append(hit.messageId);
        QCOMPARE(cutOffFound, cutOff);
        QVERIFY(store.appendMessage(1, {QelChatRole::user, QStringLiteral("Ещё"), true}) >
                largestId);
    }
    RawDatabase raw(_file());
    QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(),
             QelChatDatabase::schemaVersion);
    // Whatever version it began at, the file is now as a new one.
    QCOMPARE(raw.schema(), newSchema);
    // The rows of the removed conversation are gone from the table itself, and the "Ещё" appended
    // above makes the one more.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM messages")).toLongLong(), kept + 1);
    QCOMPARE(
        raw.value(QStringLiteral("SELECT count(*) FROM messages WHERE complete = 0")).toLongLong(),
        cutOff.size());
}

// The state in which the store finds the file. The first two are expected to be moved aside under
// a new name, the other three to be left where they are.
enum class BadFile { garbage, damagedPage, directory, newerVersion, heldByAnotherProgram };
Q_DECLARE_METATYPE(BadFile)

void TestQelChatStore::badFile_data() {
    QTest::addColumn<BadFile>("kind");
    QTest::addColumn<QString>("problemKey");
    QTest::addColumn<bool>("setAside"); // else left untouched

    QTest::newRow("not a database") << BadFile::garbage << "chatStore.corrupt" << true;
    QTest::newRow("a damaged page") << BadFile::damagedPage << "chatStore.corrupt" << true;
    // An error of one start (not SQLite's verdict on the file) costs no history: left alone.
    QTest::newRow("unreadable") << BadFile::directory << "chatStore.unreadable" << false;
    QTest::newRow("newer version") << BadFile::newerVersion << "chatStore.newerVersion" << false;
    QTest::newRow("held by another program")
        << BadFile::heldByAnotherProgram << "chatStore.inUse" << false;
}

// Brings the file into the state of the row, opens the store on it and checks three things: the
// problem reported, what became of the file, and that a conversation can still be written and
// read. A file moved aside must keep its bytes, and one left in place must keep them too.
void TestQelChatStore::badFile() {
    QFETCH(BadFile, kind);
    QFETCH(QString, problemKey);
    QFETCH(bool, setAside);

    QVERIFY(QDir().mkpath(_folder()));
    // Declared outside the switch so that the lock taken in the last case lasts while the store
    // opens and runs.
    std::unique_ptr<RawDatabase> holder;
    switch (kind) {
    case BadFile::garbage: {
        QByteArray bytes;
        // A fixed pattern, the same in each run. It starts with 0, 138, 25, so it lacks the header
        // text that a SQLite file begins with.
        for (int i = 0; i < 8192; ++i)
            bytes.append(char((i * 7919) % 251));
        QVERIFY(writeAll(_file(), bytes));
        break;
    }
    case BadFile::damagedPage: {
        {
            auto store = _open();
            // Each message takes 440 bytes in UTF-8, as "текст " has 11, and fifty of them make
            // 22000. That carries the file past the 12288 bytes that the damage below needs.
            const qint64 id = store->createConversation(QStringLiteral("Скоро испортится"), {});
            for (int i = 0; i < 50; ++i)
                store->appendMessage(
                    id, {QelChatRole::user, QStringLiteral("текст ").repeated(40), true});
        }
        QByteArray bytes = readAll(_file());
        QVERIFY(bytes.size() > 3 * 4096);
        // The first 4096 bytes stay, so the header is still that of a database and the file opens.
        // Bytes 4096 to 12287 are overwritten, and it takes a check of the content to notice.
        for (int i = 4096; i < 3 * 4096; ++i)
            bytes[i] = char(0xA5);
        QVERIFY(writeAll(_file(), bytes));
        break;
    }
    case BadFile::directory:
        // A path that cannot be opened as a file, whoever runs the test (root reads any file).
        QVERIFY(QDir().mkpath(_file()));
        break;
    case BadFile::newerVersion: {
        // One table and a version number above the current one make a sound database that this
        // store does not know. The connection closes at the end of the case, before the store
        // opens the file.
        RawDatabase raw(_file());
        QVERIFY(raw.exec(QStringLiteral("CREATE TABLE future (x)")));
        QVERIFY(raw.exec(
            QStringLiteral("PRAGMA user_version = %1").arg(QelChatDatabase::schemaVersion + 1)));
        break;
    }
    case BadFile::heldByAnotherProgram: {
        {
            auto store = _open();
            store->createConversation(QStringLiteral("Чужой замок"), {});
        }
        holder = std::make_unique<RawDatabase>(_file());
        // The exclusive transaction takes the lock, and this locking mode keeps the connection
        // from giving it back between transactions. Another connection then finds the file busy.
        QVERIFY(holder->exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")));
        QVERIFY(holder->exec(QStringLiteral("BEGIN EXCLUSIVE")));
        break;
    }
    }
    const QFileInfo before(_file());
    const QByteArray bytesBefore = before.isFile() ? readAll(_file()) : QByteArray();

    auto store = _open();
    // The user has to get a sentence, not a bare catalogue key such as "chatStore.corrupt".
    QVERIFY(!store->problem().startsWith(QStringLiteral("chatStore")));

    // The pattern wants a "-" right after "history", so "history.lock" and "history.closed" do not
    // count as files set aside.
    const QStringList aside = QDir(_folder()).entryList({QStringLiteral("history-*")});
    if (setAside) {
        QCOMPARE(aside.size(), 1);
        // The user is told where the file went.
        QCOMPARE(store->problem(),
                 qelTr(problemKey).arg(QDir::toNativeSeparators(_folder() + u'/' + aside[0])));
        QVERIFY2(aside[0].contains(QDateTime::currentDateTimeUtc().toString("yyyyMMdd")),
                 qPrintable(aside[0]));
        if (!bytesBefore.isEmpty())
            QCOMPARE(readAll(_folder() + QLatin1Char('/') + aside[0]), bytesBefore);
        QVERIFY(store->isPersistent()); // on with a new file
    } else {
        QCOMPARE(store->problem(), qelTr(problemKey));
        QVERIFY(aside.isEmpty());
        QVERIFY(!store->isPersistent()); // on in memory
    }

    // The chat goes on either way.
    const qint64 id = store->createConversation(QStringLiteral("Новый"), {});
    store->appendMessage(id, {QelChatRole::user, QStringLiteral("Привет"), true});
    const auto stored = qelWait(store->conversation(id));
    QVERIFY(stored);
    QCOMPARE(stored->messages.size(), 1);
    // Closed before the file is read again, so that anything written at closing would show in the
    // comparison.
    store.reset();
    if (!setAside)
        QCOMPARE(readAll(_file()), bytesBefore);
    // readAll() gives an empty result for a directory both before and after, so the comparison
    // above says nothing here and the directory is checked on its own.
    if (kind == BadFile::directory)
        QVERIFY(QFileInfo(_file()).isDir());
}

void TestQelChatStore::secondStoreOnTheSameAccountWorksInMemory() {
    auto first = _open();
    const qint64 kept = first->createConversation(QStringLiteral("Первая копия"), {});
    qelWait(first->flush());

    // The first store still has the account open, which shuts out a second one even within the
    // same process.
    auto second = _open();
    QCOMPARE(second->problem(), qelTr(QStringLiteral("chatStore.inUse")));
    QVERIFY(!second->isPersistent());
    QVERIFY(qelWait(second->conversations()).isEmpty());
    // Kept in the memory of the second store alone, so it must be gone when the account is opened
    // again below.
    const qint64 lost = second->createConversation(QStringLiteral("Вторая копия"), {});
    QCOMPARE(qelWait(second->conversations()).size(), 1);
    second.reset();
    first.reset();

    auto again = _open();
    QVERIFY(again->problem().isEmpty());
    const auto list = qelWait(again->conversations());
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].id, kept);
    QCOMPARE(list[0].title, QStringLiteral("Первая копия"));
    Q_UNUSED(lost);
}

void TestQelChatStore::unusableFolderWorksInMemory() {
    // A plain file already has the name of the account's folder, so the folder cannot be made.
    // Unlike a folder without write permission this also holds when the test runs as root.
    QVERIFY(writeAll(_folder(), "a file where the folder should be"));
    auto store = _open();
    QCOMPARE(store->problem(), qelTr(QStringLiteral("chatStore.noFolder")));
    QVERIFY(!store->isPersistent());
    const qint64 id = store->createConversation(QStringLiteral("В памяти"), {});
    store->appendMessage(id, {QelChatRole::user, QStringLiteral("всё равно работает"), true});
    QCOMPARE(qelWait(store->conversation(id))->messages.size(), 1);
    QCOMPARE(qelWait(store->search(QStringLiteral("работает")))->size(), 1);
}

void TestQelChatStore::searchIndexIsRebuiltAfterARunWithoutIt() {
    {
        auto store = _open();
        QVERIFY(store->hasSearchIndex());
        const qint64 id = store->createConversation(QStringLiteral("С индексом"), {});
        store->appendMessage(id, {QelChatRole::user, QStringLiteral("первый жираф"), true});
    }
    qint64 changed = 0;
    {
        // A build of SQLite without FTS5 (Windows' driver built without it): the index is not
        // kept, and search still works by scanning.
        auto store = std::make_unique<QelChatStore>(_root->path(), kAccount);
        store->setSearchIndexAllowed(false);
        qelWait(store->open());
        QVERIFY(store->problem().isEmpty());
        QVERIFY(!store->hasSearchIndex());
        const qint64 id = store->createConversation(QStringLiteral("Без индекса"), {});
        store->appendMessage(id, {QelChatRole::user, QStringLiteral("второй жираф"), true});
        // The list has the newest first, and "Без индекса" was written to just now. The last entry
        // is therefore the conversation of the first run, whose message is in the index.
        changed = qelWait(store->conversations()).last().id;
        const qint64 first = qelWait(store->conversation(changed))->messages[0].id;
        // This changes a message that the index already holds while the index is not being kept.
        // An index taken up again as it stood would still find "жираф" in it and miss "слон".
        store->setMessageText(first, QStringLiteral("первый слон"), true);
        // The scan sees the present text: only "второй жираф" is left, as the first message is
        // about an elephant now.
        QCOMPARE(qelWait(store->search(QStringLiteral("жираф")))->size(), 1);
    }
    // With FTS5 again the index is built anew from the messages as they are now.
    auto store = _open();
    QVERIFY(store->hasSearchIndex());
    const auto giraffes = qelWait(store->search(QStringLiteral("жираф")));
    QCOMPARE(giraffes->size(), 1);
    QCOMPARE(giraffes->at(0).excerpt, QStringLiteral("второй жираф"));
    QCOMPARE(qelWait(store->search(QStringLiteral("слон")))->size(), 1);
}

void TestQelChatStore::fullDiskReportsAndGoesOn() {
    auto store = _open();
    QSignalSpy failed(store.get(), &QelChatStore::writeFailed);
    const qint64 id = store->createConversation(QStringLiteral("Диск"), {});
    store->appendMessage(id, {QelChatRole::user, QStringLiteral("до"), true});
    qelWait(store->flush());
    QCOMPARE(failed.count(), 0);

    // The file may not grow: a real SQLITE_FULL for anything that needs a new page.
    store->setPageLimit(1);
    // The text is 480000 bytes in UTF-8, over a hundred pages of 4096 bytes, so it cannot fit into
    // the pages the file already has.
    const QString big = QStringLiteral("много текста ").repeated(20000);
    store->appendMessage(id, {QelChatRole::bot, big, true});
    store->appendMessage(id, {QelChatRole::bot, big, true});
    qelWait(store->flush());
    QTRY_COMPARE(failed.count(), 1); // once for the run of failures
    const QString message = failed.at(0).at(0).toString();
    QVERIFY2(message.contains(QStringLiteral("не удалось сохранить")), qPrintable(message));

    // The store goes on: what was written stays readable, and once there is room what could
    // not be written is, before what comes after it; the next failure is reported anew.
    auto stored = qelWait(store->conversation(id));
    QVERIFY(stored);
    QCOMPARE(stored->messages.size(), 1);
    store->setPageLimit(1 << 30);
    store->appendMessage(id, {QelChatRole::user, QStringLiteral("после"), true});
    stored = qelWait(store->conversation(id));
    // In this order: "до", the two large answers that failed earlier, and "после". Had the last
    // one been written first, index 1 would not hold the large text.
    QCOMPARE(stored->messages.size(), 4);
    QCOMPARE(stored->messages[1].message.text(), big);
    QCOMPARE(stored->messages[3].message.text(), QStringLiteral("после"));
    store->setPageLimit(1);
    store->appendMessage(id, {QelChatRole::bot, big, true});
    qelWait(store->flush());
    QTRY_COMPARE(failed.count(), 2);
}

void TestQelChatStore::accountsNeverSeeEachOther() {
    auto alice = _open(QStringLiteral("alice"));
    auto bob = _open(QStringLiteral("bob"));
    QVERIFY(alice->problem().isEmpty());
    QVERIFY(bob->problem().isEmpty());
    const qint64 a = alice->createConversation(QStringLiteral("Тайна Алисы"), {});
    alice->appendMessage(a, {QelChatRole::user, QStringLiteral("пароль от сейфа"), true});
    const qint64 b = bob->createConversation(QStringLiteral("Боб"), {});
    bob->appendMessage(b, {QelChatRole::user, QStringLiteral("погода"), true});

    const auto bobs = qelWait(bob->conversations());
    QCOMPARE(bobs.size(), 1);
    QCOMPARE(bobs[0].title, QStringLiteral("Боб"));
    QVERIFY(qelWait(bob->search(QStringLiteral("сейф")))->isEmpty());
    // Two letters are looked for in titles alone, and "Та" begins the title "Тайна Алисы". So
    // titles are shown to be separate as well, not just messages.
    QVERIFY(qelWait(bob->search(QStringLiteral("Та")))->isEmpty());
    QCOMPARE(qelWait(alice->search(QStringLiteral("сейф")))->size(), 1);
    QVERIFY(_folder(QStringLiteral("alice")) != _folder(QStringLiteral("bob")));
}

void TestQelChatStore::removedConversationCanBeRestored() {
    auto store = _open();
    const qint64 kept = store->createConversation(QStringLiteral("Оставить"), {});
    const qint64 removed = store->createConversation(QStringLiteral("Удалить"), {});
    store->appendMessage(removed, {QelChatRole::user, QStringLiteral("жираф в саванне"), true});

    store->removeConversation(removed);
    // Hidden at once: the reads queue behind the removal.
    auto list = qelWait(store->conversations());
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].id, kept);
    QVERIFY(!qelWait(store->conversation(removed)));
    QVERIFY(qelWait(store->search(QStringLiteral("жираф")))->isEmpty());
    // "Уд" begins the title "Удалить". The search for "жираф" goes through the messages and this
    // one through the titles, and both have to pass over a removed conversation.
    QVERIFY(qelWait(store->search(QStringLiteral("Уд")))->isEmpty());

    // Removing merely hides the conversation until it is purged, so its message comes back along
    // with it and is found again.
    store->restoreConversation(removed);
    list = qelWait(store->conversations());
    QCOMPARE(list.size(), 2);
    const auto stored = qelWait(store->conversation(removed));
    QVERIFY(stored);
    QCOMPARE(stored->messages.size(), 1);
    QCOMPARE(qelWait(store->search(QStringLiteral("жираф")))->size(), 1);
}

void TestQelChatStore::removedConversationIsPurged() {
    qint64 purged = 0, leftover = 0;
    {
        auto store = _open();
        purged = store->createConversation(QStringLiteral("Сразу"), {});
        store->appendMessage(purged, {QelChatRole::user, QStringLiteral("носорог"), true});
        leftover = store->createConversation(QStringLiteral("При выходе"), {});
        store->appendMessage(leftover, {QelChatRole::user, QStringLiteral("носорог"), true});
        store->removeConversation(purged);
        // Purges what has been removed up to this point. The second conversation is removed after
        // it, so it goes into the next run hidden but still stored.
        store->purgeRemoved();
        store->restoreConversation(purged); // too late: it is gone
        QVERIFY(!qelWait(store->conversation(purged)));
        store->removeConversation(leftover); // the program ends before the undo time is up
        qelWait(store->flush());
    }
    auto store = _open();
    QVERIFY(qelWait(store->conversations()).isEmpty());
    // Opening the file has purged what the last run left removed, so there is nothing to bring
    // back. The call must do no harm and must not make an empty conversation appear.
    store->restoreConversation(leftover);
    QVERIFY(qelWait(store->conversations()).isEmpty());
    QVERIFY(qelWait(store->search(QStringLiteral("носорог")))->isEmpty());
    store.reset();
    RawDatabase raw(_file());
    // Counted in the closed file: the rows must really be deleted, not just hidden from the
    // store's reads.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM messages")).toInt(), 0);
}

void TestQelChatStore::streamedTextKeepsTheLatestInOrder() {
    auto store = _open();
    const qint64 id = store->createConversation(QStringLiteral("Поток"), {});
    const qint64 answer = store->appendMessage(id, {QelChatRole::bot, QString(), true}, false);
    QString text;
    for (int i = 0; i < 2000; ++i) {
        text += QStringLiteral("слово%1 ").arg(i);
        // Each call passes the whole text so far, not the new piece. That is why a text still
        // waiting in the queue can give way to a later one without any loss.
        store->setMessageText(answer, text, false);
    }
    // Another write of the message between texts: the texts after it are not moved before it.
    store->setInContext(answer, false);
    store->setMessageText(answer, text + QStringLiteral("почти"), false);
    store->removeMessage(answer);
    store->setMessageText(answer, QStringLiteral("поздно"), true); // the message is gone
    const qint64 second = store->appendMessage(id, {QelChatRole::bot, QString(), true}, false);
    // Only the last of the 500 texts, "499", is passed as finished, so the answer must not read
    // back as cut off.
    for (int i = 0; i < 500; ++i)
        store->setMessageText(second, QString::number(i), i == 499);

    const auto stored = qelWait(store->conversation(id));
    QVERIFY(stored);
    QCOMPARE(stored->messages.size(), 1);
    QCOMPARE(stored->messages[0].id, second);
    QCOMPARE(stored->messages[0].message.text(), QStringLiteral("499"));
    QVERIFY(!stored->messages[0].cutOff);
    const auto hits = qelWait(store->search(QStringLiteral("499")));
    QCOMPARE(hits->size(), 1);
    // "498" was the text just before the last. It must not be found, whether or not it was written
    // on the way.
    QVERIFY(qelWait(store->search(QStringLiteral("498")))->isEmpty());
}

void TestQelChatStore::streamedTextsWaitingAreCoalesced() {
    auto store = _open();
    const qint64 id = store->createConversation(QStringLiteral("Очередь"), {});
    const qint64 answer = store->appendMessage(id, {QelChatRole::bot, QString(), true}, false);
    // Hold the worker, as a slow disk would.
    QSemaphore entered, go;
    // The worker releases "entered" when it reaches this job and then stops at "go". Once the test
    // has acquired "entered", the writes asked for earlier are done and nothing else can run, so
    // the counts below are exact.
    store->postForTesting([&] {
        entered.release();
        go.acquire();
    });
    entered.acquire();
    // Declared after the store, so it runs before the store's destructor, which writes what is
    // queued and would wait for a worker that is still held.
    auto release = qScopeGuard([&] { go.release(); }); // also when a check below fails
    QCOMPARE(store->queuedOperations(), 0);

    QString text;
    for (int i = 0; i < 100; ++i)
        store->setMessageText(answer, text += QStringLiteral("кусок "), false);
    QCOMPARE(store->queuedOperations(), 1); // only the latest text waits
    store->setInContext(answer, false);
    store->setMessageText(answer, text + QStringLiteral("конец"), true);
    store->setMessageText(answer, text + QStringLiteral("конец."), true);
    // The three are the hundredth piece, the switch of the context and the final text. "конец"
    // itself has been replaced by "конец.", as no other write came between those two.
    QCOMPARE(store->queuedOperations(), 3); // a text after another write waits behind it
    // The guard is switched off first, so that the semaphore is released once and not again at the
    // end of the test.
    release.dismiss();
    go.release();

    const auto stored = qelWait(store->conversation(id));
    QVERIFY(stored);
    QCOMPARE(stored->messages[0].message.text(), text + QStringLiteral("конец."));
    QVERIFY(!stored->messages[0].message.inContext());
    QVERIFY(!stored->messages[0].cutOff);
}

void TestQelChatStore::unfinishedAnswerReadsBackCutOff() {
    qint64 conversation = 0, answer = 0, done = 0;
    {
        auto store = _open();
        conversation = store->createConversation(QStringLiteral("Обрыв"), {});
        done =
            store->appendMessage(conversation, {QelChatRole::bot, QStringLiteral("полный"), true});
        answer = store->appendMessage(conversation, {QelChatRole::bot, QString(), true}, false);
        store->setMessageText(answer, QStringLiteral("начало отв"), false);
        // The program ends here, mid-answer.
    }
    // No note of the interruption is written when the program ends. The answer reads back as cut
    // off because no write has marked it as finished.
    auto store = _open();
    const auto stored = qelWait(store->conversation(conversation));
    QVERIFY(stored);
    QCOMPARE(stored->messages.size(), 2);
    QCOMPARE(stored->messages[0].id, done);
    QVERIFY(!stored->messages[0].cutOff);
    QCOMPARE(stored->messages[1].id, answer);
    QCOMPARE(stored->messages[1].message.text(), QStringLiteral("начало отв"));
    QVERIFY(stored->messages[1].cutOff);
}

// A read given up answers nullopt, and only that read: the one asked beside it still answers.
void TestQelChatStore::streamedAnswerEntersTheIndexOnceFinished() {
    // Search finds an answer by its latest text all along; the index itself is written once,
    // when the answer is finished and a batch of finished messages is full, not at each piece.
    const auto found = [](QelChatStore& store, const QString& query) {
        QList<qint64> ids;
        const auto hits = qelWait(store.search(query));
        for (const QelSearchHit& hit : hits ? *hits : QList<QelSearchHit>())
            ids.append(hit.messageId);
        return ids;
    };
    // What the index holds and what waits for it, read with a connection of the test's own
    // once the store is closed.
    const auto indexed = [this](const QString& trigram) {
        // The double quotes make FTS5 take the trigram as text, not as query syntax. One used
        // below, " 17", begins with a blank that would not count otherwise.
        RawDatabase raw(_file());
        return raw
            .value(QStringLiteral("SELECT count(*) FROM message_index WHERE message_index "
                                  "MATCH '\"%1\"'")
                       .arg(trigram))
            .toInt();
    };
    const auto waiting = [this] {
        // Waiting are the finished messages with an id above the mark up to which the index has
        // been filled. An unfinished answer does not count, whatever its id.
        RawDatabase raw(_file());
        QList<qint64> ids;
        // This needs a list of rows, which value() does not give, so it runs a query on the same
        // connection. The query is declared after raw and so is gone before raw removes the
        // connection.
        QSqlQuery query(QSqlDatabase::database(raw.connectionName(), false));
        if (query.exec(QStringLiteral("SELECT id FROM messages WHERE complete = 1 AND id > "
                                      "(SELECT indexed_through FROM message_index_state) "
                                      "ORDER BY id")))
            while (query.next())
                ids.append(query.value(0).toLongLong());
        return ids;
    };
    qint64 conversation = 0;
    qint64 answer = 0;
    {
        auto store = _open();
        QVERIFY(store->hasSearchIndex());
        conversation = store->createConversation(QStringLiteral("Разговор"), {});
        answer = store->appendMessage(
            conversation, {QelChatRole::bot, QStringLiteral("Первый кусок"), true}, false);
        store->setMessageText(answer, QStringLiteral("Первый кусок, второй кусок"), false);
        qelWait(store->flush());
        QCOMPARE(found(*store, QStringLiteral("второй")), QList<qint64>{answer});
        QCOMPARE(found(*store, QStringLiteral("ПЕРВЫЙ КУС")), QList<qint64>{answer});
    }
    // While unfinished, the answer is neither in the index nor waiting for it. The searches above
    // found it by its stored text.
    QCOMPARE(indexed(QStringLiteral("кус")), 0);
    QCOMPARE(waiting(), QList<qint64>{});
    {
        // Cut off by the end of the run, still found; then finished with other text.
        auto store = _open();
        QCOMPARE(found(*store, QStringLiteral("второй")), QList<qint64>{answer});
        store->setMessageText(answer, QStringLiteral("Третий кусок готов"), true);
        qelWait(store->flush());
        QCOMPARE(found(*store, QStringLiteral("второй")), QList<qint64>{});
        QCOMPARE(found(*store, QStringLiteral("третий")), QList<qint64>{answer});
    }
    // Finished now, but one message is not yet a batch: it waits, and the index still knows
    // nothing of it.
    QCOMPARE(indexed(QStringLiteral("тий")), 0);
    QCOMPARE(waiting(), QList<qint64>{answer});
    {
        // The batch fills up: all that waited enters the index at once.
        auto store = _open();
        // The counter runs from 1 to 31, and with the answer already waiting that makes 32, a full
        // batch. One message fewer would leave them all waiting.
        for (int i = 1; i < 32; ++i)
            store->appendMessage(conversation,
                                 {QelChatRole::user, QStringLiteral("Вопрос %1").arg(i), true});
        qelWait(store->flush());
        QCOMPARE(found(*store, QStringLiteral("третий")), QList<qint64>{answer});
        QCOMPARE(found(*store, QStringLiteral("вопрос 31")).size(), 1);
    }
    // "тий" comes from the final text "Третий кусок готов" and " 17" from "Вопрос 17". "вто" was
    // in the text the answer had while unfinished, which must not have reached the index.
    QCOMPARE(indexed(QStringLiteral("тий")), 1);
    QCOMPARE(indexed(QStringLiteral("вто")), 0);
    QCOMPARE(indexed(QStringLiteral(" 17")), 1);
    QCOMPARE(waiting(), QList<qint64>{});
    {
        auto store = _open();
        store->removeMessage(answer);
        qelWait(store->flush());
        QCOMPARE(found(*store, QStringLiteral("третий")), QList<qint64>{});
    }
    // Deleting an indexed message has to take its trigrams out as well; otherwise the index would
    // go on matching a row that is no longer there.
    QCOMPARE(indexed(QStringLiteral("тий")), 0);
    // An answer that the batches passed by while it streamed enters the index as it finishes.
    qint64 late = 0;
    {
        auto store = _open();
        late = store->appendMessage(conversation,
                                    {QelChatRole::bot, QStringLiteral("Начало"), true}, false);
        // Forty finished messages are more than a batch of 32, so the mark of the index moves past
        // the id of the answer that is still coming in.
        for (int i = 0; i < 40; ++i)
            store->appendMessage(conversation,
                                 {QelChatRole::user, QStringLiteral("Ещё %1").arg(i), true});
        store->setMessageText(late, QStringLiteral("Начало и конец ответа"), true);
        qelWait(store->flush());
        QCOMPARE(found(*store, QStringLiteral("конец ответа")), QList<qint64>{late});
    }
    QCOMPARE(indexed(QStringLiteral("нец")), 1);
    // The answer's id lies below the mark, and no later batch would come back for it. It therefore
    // has to enter the index singly when it finishes.
    QVERIFY(!waiting().contains(late));
}

void TestQelChatStore::givenUpReadAnswersNothing() {
    auto store = _open();
    const qint64 id = store->createConversation(QStringLiteral("Поиск"), {});
    store->appendMessage(id, {QelChatRole::user, QStringLiteral("первый запрос"), true});
    store->appendMessage(id, {QelChatRole::user, QStringLiteral("второй запрос"), true});

    // Each read that is to be given up gets a handle of its own. The newer search is asked without
    // one, so cancelling the other two must leave it alone.
    QelRequestHandle olderSearch, olderRead;
    auto older = store->search(QStringLiteral("первый"), 50, olderSearch);
    auto read = store->conversation(id, 0, olderRead);
    auto newer = store->search(QStringLiteral("второй"));
    // Both are cancelled before the test waits for their answers. Waiting for them must still end,
    // with no result, rather than hang.
    olderSearch.cancel();
    olderRead.cancel();
    QVERIFY(!qelWait(std::move(older)));
    QVERIFY(!qelWait(std::move(read)));
    const auto hits = qelWait(std::move(newer));
    QVERIFY(hits);
    QCOMPARE(hits->size(), 1);
    QCOMPARE(hits->at(0).excerpt, QStringLiteral("второй запрос"));
    // The same conversation read again is whole: giving up a read leaves nothing behind in the
    // store.
    QCOMPARE(qelWait(store->conversation(id))->messages.size(), 2);
}

// A file closed by the store leaves a note of what it was; the next open trusts only a file
// found just so. While the file is open there is no note, so a run that never closes it (a
// crash) leaves the next one to check it whole; a file changed since (another program, a
// damaged disk) is checked too, and set aside when damaged.
void TestQelChatStore::fileIsTrustedOnlyAsItWasClosed() {
    const QString note = _folder() + QStringLiteral("/history.closed");
    {
        auto store = _open();
        QVERIFY(!QFileInfo::exists(note));
        const qint64 id = store->createConversation(QStringLiteral("Заметка"), {});
        // One message has 520 bytes in UTF-8, "строка " being 13, and fifty make 26000. The file
        // therefore reaches past the 12288 bytes up to which it is damaged below.
        for (int i = 0; i < 50; ++i)
            store->appendMessage(
                id, {QelChatRole::user, QStringLiteral("строка ").repeated(40), true});
    }
    QVERIFY(QFileInfo::exists(note));
    {
        auto store = _open();
        // The note of the first run is taken away as soon as the file is open again, so that
        // ending without a proper close would leave none.
        QVERIFY(!QFileInfo::exists(note));
        QCOMPARE(store->problem(), QString());
        QCOMPARE(qelWait(store->conversations()).size(), 1);
    }
    QVERIFY(QFileInfo::exists(note));
    // Damaged after a clean close, the same size: found out all the same.
    QByteArray bytes = readAll(_file());
    for (int i = 4096; i < 3 * 4096; ++i)
        bytes[i] = char(0x5A);
    QVERIFY(writeAll(_file(), bytes));
    auto store = _open();
    // The problem text tells where the file went, and the name of a damaged one contains
    // "history-corrupt".
    QVERIFY(store->problem().contains(QStringLiteral("history-corrupt")));
}

// --- A history that may only be read -----------------------------------------------------------

namespace {

// Run as another user by readOnlyHistoryIsReadNotMoved: opens the account's history and says
// what it sees, a line "name=value" each.
int readOnlyChild(const QString& root) {
    // The child is a process of its own in which initTestCase() does not run, so it loads the
    // catalogue itself. Otherwise its problem text could not equal the one the parent expects.
    QelCatalogue::instance().init(QelPaths::assetRoot());
    QelChatStore store(root, kAccount);
    qelWait(store.open());
    QTextStream out(stdout);
    out << "problem=" << store.problem() << '\n';
    out << "persistent=" << int(store.isPersistent()) << '\n';
    QStringList titles;
    for (const QelConversationSummary& summary : qelWait(store.conversations()))
        titles.append(summary.title);
    out << "titles=" << titles.join(u'|') << '\n';
    const auto hits = qelWait(store.search(QStringLiteral("жираф")));
    // -1 stands for a search that gave no answer, to tell it from one that found nothing. The
    // "kept" line below does the same for a conversation that cannot be read.
    out << "hits=" << (hits ? hits->size() : -1) << '\n';
    // New messages are kept for this run.
    const qint64 id = store.createConversation(QStringLiteral("Новый"), {});
    store.appendMessage(id, {QelChatRole::user, QStringLiteral("новое сообщение"), true});
    const auto stored = qelWait(store.conversation(id));
    out << "kept=" << (stored ? stored->messages.size() : -1) << '\n';
    return 0;
}

// Run as another user by readOnlyHistoryOfEachVersion: the problem the store reports on a line,
// then all it shows of the history.
int seenChild(const QString& root) {
    QelCatalogue::instance().init(QelPaths::assetRoot());
    QelChatStore store(root, kAccount);
    qelWait(store.open());
    // The problem comes on the first line, empty if there is none, so the parent can cut the
    // output at the first line break. The temporary stream is flushed as the statement ends,
    // before the process does.
    QTextStream(stdout) << store.problem() << '\n' << historySeen(store, kFixtureQuery);
    return 0;
}

} // namespace

void TestQelChatStore::readOnlyHistoryIsReadNotMoved_data() {
    QTest::addColumn<ReadOnly>("kind");
    QTest::addColumn<bool>("readOnly"); // else made writable and used as ever

    // The child owns this file, so the store can change its mode and go on with it as usual. In
    // the two rows below the file belongs to root.
    QTest::newRow("the user's file, mode 0444") << ReadOnly::ownFileWithoutWrite << false;
    QTest::newRow("a file the user may not change") << ReadOnly::someoneElsesFile << true;
    QTest::newRow("a folder on read-only media") << ReadOnly::readOnlyFolder << true;
}

void TestQelChatStore::readOnlyHistoryIsReadNotMoved() {
#ifndef Q_OS_UNIX
    QSKIP("file owners and modes are POSIX's");
#else
    QFETCH(ReadOnly, kind);
    QFETCH(bool, readOnly);
    // As root no mode stops a write: the store runs in a child process as "nobody".
    if (::geteuid() != 0)
        QSKIP("needs root to start the store as another user (CI runs as root)");
    {
        auto store = _open();
        const qint64 a = store->createConversation(QStringLiteral("Саванна"), {});
        store->appendMessage(a, {QelChatRole::user, QStringLiteral("жираф и зебра"), true});
        store->createConversation(QStringLiteral("Вторая"), {});
    }
    // Read once the store is closed and the file at rest, to show later that the child has not
    // changed a byte.
    const QByteArray before = readAll(_file());
    _makeReadOnlyForNobody(kind);
    QString output;
    _runAsNobody({QStringLiteral("--read-only-child"), _root->path()}, output);
    // A QVERIFY that fails inside _runAsNobody() leaves that function alone. Without this check
    // the test would go on with output that is empty or cut short.
    if (QTest::currentTestFailed())
        return;
    QHash<QString, QString> seen;
    // Each line is split at its first "=", and the rest is kept whole, so a value may contain the
    // sign itself.
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts))
        seen.insert(line.section(u'=', 0, 0), line.section(u'=', 1));

    // Either way the list and search show the history, and the chat goes on.
    QCOMPARE(seen.value(QStringLiteral("titles")), QStringLiteral("Вторая|Саванна"));
    QCOMPARE(seen.value(QStringLiteral("hits")), QStringLiteral("1"));
    QCOMPARE(seen.value(QStringLiteral("kept")), QStringLiteral("1"));
    // Nothing is set aside.
    QCOMPARE(QDir(_folder()).entryList({QStringLiteral("history-*")}), QStringList());
    if (readOnly) {
        QCOMPARE(seen.value(QStringLiteral("problem")),
                 qelTr(QStringLiteral("chatStore.readOnly")));
        QCOMPARE(seen.value(QStringLiteral("persistent")), QStringLiteral("0"));
        // New messages of a read-only run live in memory, so the file must still have the bytes it
        // had before the child started.
        QCOMPARE(readAll(_file()), before);
    } else {
        QCOMPARE(seen.value(QStringLiteral("problem")), QString());
        QCOMPARE(seen.value(QStringLiteral("persistent")), QStringLiteral("1"));
        // The store has turned the mode 0444 into 0600, which adds the right to write and also
        // takes reading away from group and others.
        QCOMPARE(QFile::permissions(_file()) & QFile::Permissions::fromInt(0x7077),
                 QFile::ReadOwner | QFile::WriteOwner);
    }
#endif
}

void TestQelChatStore::readOnlyHistoryOfEachVersion_data() {
    QTest::addColumn<int>("version");
    for (int version = 1; version <= QelChatDatabase::schemaVersion; ++version)
        QTest::newRow(qPrintable(QStringLiteral("version %1").arg(version))) << version;
}

void TestQelChatStore::readOnlyHistoryOfEachVersion() {
#ifndef Q_OS_UNIX
    QSKIP("file owners and modes are POSIX's");
#else
    QFETCH(int, version);
    if (::geteuid() != 0)
        QSKIP("needs root to start the store as another user (CI runs as root)");
    // What the file shows once migrated...
    QVERIFY(QDir().mkpath(_folder()));
    QVERIFY(QFile::copy(fixture(version), _file()));
    QString expected;
    {
        auto store = _open();
        QVERIFY2(store->problem().isEmpty(), qPrintable(store->problem()));
        expected = historySeen(*store, kFixtureQuery);
    }
    // Makes sure that the text to compare includes a message found by search. Two texts without
    // any hit would be equal as well and prove nothing about searching.
    QVERIFY(expected.contains(QStringLiteral("found 4 of 2")));
    // ...it shows as well where it may only be read, copied into memory at its own version.
    QVERIFY(QDir(_folder()).removeRecursively());
    QVERIFY(QDir().mkpath(_folder()));
    // A fresh copy of the fixture, since the open above has migrated the first one and the child
    // is to meet the file at its old version.
    QVERIFY(QFile::copy(fixture(version), _file()));
    _makeReadOnlyForNobody(ReadOnly::someoneElsesFile);
    const QByteArray before = readAll(_file());
    QString output;
    _runAsNobody({QStringLiteral("--seen-child"), _root->path()}, output);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(output.section(u'\n', 0, 0), qelTr(QStringLiteral("chatStore.readOnly")));
    // All after the first line has to equal what the migrated file showed, including ids, times,
    // cut-off answers and search hits.
    QCOMPARE(output.section(u'\n', 1), expected);
    QCOMPARE(readAll(_file()), before);
#endif
}

void TestQelChatStore::_makeReadOnlyForNobody(ReadOnly kind) {
#ifdef Q_OS_UNIX
    // The same number is given to setpriv in _runAsNobody(); the two have to be changed together,
    // or the child would not be the owner set up here.
    const uid_t nobody = 65534;
    // The child must reach its folder; the test's own files stay root's.
    QCOMPARE(::chown(QFile::encodeName(_root->path()).constData(), nobody, nobody), 0);
    // With the file's own mode out of the child's hands in two of three cases: for
    // ownFileWithoutWrite folder and file both belong to nobody, for someoneElsesFile the folder
    // is nobody's and the file root's, and for readOnlyFolder both are root's.
    const uid_t folderOwner = kind == ReadOnly::readOnlyFolder ? 0 : nobody;
    const uid_t fileOwner = kind == ReadOnly::ownFileWithoutWrite ? nobody : 0;
    QCOMPARE(::chown(QFile::encodeName(_folder()).constData(), folderOwner, folderOwner), 0);
    // 0555 lets the child list and enter root's folder but create nothing in it, neither a lock
    // nor a log. 0700 gives it full use of a folder of its own.
    QCOMPARE(::chmod(QFile::encodeName(_folder()).constData(),
                     kind == ReadOnly::readOnlyFolder ? 0555 : 0700),
             0);
    QCOMPARE(::chown(QFile::encodeName(_file()).constData(), fileOwner, fileOwner), 0);
    // The mode is 0444 in all three cases. Whether the child can change it depends on the owner
    // set just above.
    QCOMPARE(::chmod(QFile::encodeName(_file()).constData(), 0444), 0);
#else
    Q_UNUSED(kind);
#endif
}

// Runs this program again without root's rights, waits up to a minute for it and hands its
// standard output back. A failed check inside marks the test as failed but returns from here
// alone, so the caller has to ask before it uses the output.
void TestQelChatStore::_runAsNobody(const QStringList& arguments, QString& output) {
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    QVERIFY2(!setpriv.isEmpty(), "setpriv (util-linux) is missing");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Read in a build with AddressSanitizer: the child then skips the leak check at its exit,
    // whose failure would change the exit code checked below.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    // The home folder of root is not open to the child, so it gets the test's folder, which
    // _makeReadOnlyForNobody() has handed over to it.
    env.insert(QStringLiteral("HOME"), _root->path());
    child.setProcessEnvironment(env);
    // User, group and the supplementary groups are all dropped, as any of them left from root
    // could still open what the modes are meant to close. setpriv then starts this same program,
    // and main() recognises the arguments.
    child.start(setpriv,
                QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups"),
                            QCoreApplication::applicationFilePath()} +
                    arguments);
    QVERIFY(child.waitForFinished(60000));
    // The output is stored before the exit code is checked, so that a failure can show it together
    // with what the child wrote to standard error.
    output = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(output + QString::fromUtf8(child.readAllStandardError())));
}

// --- The first open -----------------------------------------------------------------------------

void TestQelChatStore::_writeUnindexedHistory(int count, int version) {
    // For version 1 the file is built by hand from the first schema. Otherwise the store itself
    // makes it, with the current schema, and dropping the triggers is what makes the next open
    // build the index.
    if (version == 1) {
        QVERIFY(QDir().mkpath(_folder()));
        RawDatabase raw(_file());
        for (const QString& sql : QelChatDatabase::firstVersionSchema())
            QVERIFY(raw.exec(sql));
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO conversations VALUES (1, 'Длинная история', 1, 1, 1.0, 1, 1, 400, 0.0, "
            "0.0, 0)")));
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO messages VALUES (1, 1, 0, 'начало', 1, 1)")));
        QVERIFY(raw.exec(QStringLiteral("PRAGMA user_version = 1")));
    } else {
        {
            auto store = _open();
            store->createConversation(QStringLiteral("Длинная история"), {});
            // The conversation just created is the first in a new file and so has id 1. The rows
            // added below count on the same number.
            store->appendMessage(1, {QelChatRole::user, QStringLiteral("начало"), true});
        }
        RawDatabase raw(_file());
        // As a run without FTS5 left it: the messages there, the index not kept.
        for (const char* trigger : {"message_indexed", "message_unindexed", "message_reindexed"})
            QVERIFY(raw.exec(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(trigger))));
    }
    RawDatabase raw(_file());
    // The recursion starts at 2, as message 1 is already there, and stops at count: for 6000 the
    // ids run from 1 to 6000. With no triggers in the file the rows go in without touching an
    // index. Each text has its own number, so a search can ask for a single message.
    QVERIFY(raw.exec(
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO messages (id, conversation_id, role, text, in_context, created_at) "
            "SELECT i, 1, i % 2, 'сообщение номер ' || i || ' про жирафа и его длинную шею', 1, i "
            "FROM n")
            .arg(count)));
}

// The search index is built at the first open of a file of version 1 (by the step to version 2)
// and again after a run without FTS5.
void TestQelChatStore::writesWaitOnlyForTheIdsNotForTheIndex_data() {
    QTest::addColumn<int>("version");
    QTest::newRow("migrated from version 1") << 1;
    QTest::newRow("version 2 left without it") << 2;
}

void TestQelChatStore::writesWaitOnlyForTheIdsNotForTheIndex() {
    QFETCH(int, version);
    _writeUnindexedHistory(6000, version);
    QelChatStore store(_root->path(), kAccount);
    QList<QString> order;
    qint64 conversation = 0;
    // The signal comes while open() is still at work, once the ids to go on from are known.
    // Writing from inside the slot is the point of the test: the chat must not wait for the index.
    connect(&store, &QelChatStore::writable, &store, [&] {
        order.append(QStringLiteral("writable"));
        // Written while the index is still being built: queued, not lost.
        conversation = store.createConversation(QStringLiteral("Во время сборки"), {});
        store.appendMessage(conversation,
                            {QelChatRole::user, QStringLiteral("пока готовится"), true});
    });
    QList<std::pair<qint64, qint64>> progress;
    connect(&store, &QelChatStore::preparing, &store, [&](qint64 done, qint64 total) {
        progress.append({done, total});
    });
    connect(&store, &QelChatStore::prepared, &store,
            [&] { order.append(QStringLiteral("prepared")); });
    qelWait(store.open());
    QVERIFY(store.problem().isEmpty());
    // "writable" has to come before "prepared"; the other way round would mean that writes had
    // waited for the whole build.
    QCOMPARE(order, (QList<QString>{QStringLiteral("writable"), QStringLiteral("prepared")}));
    // The first report, the last and at least one between them, so the user sees the build move.
    QVERIFY2(progress.size() >= 3, qPrintable(QString::number(progress.size())));
    QCOMPARE(progress.first(), std::make_pair(qint64(0), qint64(6000)));
    // The total stays at 6000: the message written during the build is not counted into it.
    QCOMPARE(progress.last(), std::make_pair(qint64(6000), qint64(6000)));
    QVERIFY(conversation > 1);
    const auto stored = qelWait(store.conversation(conversation));
    QVERIFY(stored);
    QCOMPARE(stored->messages.size(), 1);
    // The new id lies beyond the 6000 old ones, although it was given out before the index was
    // ready.
    QVERIFY(stored->messages[0].id > 6000);
    // Both kinds have to be found: the message written in the middle of the build, and one near
    // the end of the old history.
    QCOMPARE(qelWait(store.search(QStringLiteral("пока готов")))->size(), 1);
    QCOMPARE(qelWait(store.search(QStringLiteral("номер 5999")))->size(), 1);
}

void TestQelChatStore::closingGivesUpTheIndexBuild_data() {
    // The same two files as in the test above, a migrated one and one that has lost its index.
    writesWaitOnlyForTheIdsNotForTheIndex_data();
}

void TestQelChatStore::closingGivesUpTheIndexBuild() {
    QFETCH(int, version);
    // Large enough that the build is far from done when the first progress arrives.
    _writeUnindexedHistory(60000, version);
    {
        QelChatStore store(_root->path(), kAccount);
        QEventLoop loop;
        connect(&store, &QelChatStore::preparing, &loop, &QEventLoop::quit);
        // The future is kept but not waited for, as waiting would let the build finish. The loop
        // runs until the first progress report, and the end of the block then destroys the store
        // in the middle of the work.
        auto opening = store.open();
        loop.exec();
        QVERIFY(!store.isPrepared());
        // Leaving now: the build gives up at its next step instead of holding the GUI.
    }
    {
        RawDatabase raw(_file());
        // A migration keeps its step without the index.
        QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(),
                 QelChatDatabase::schemaVersion);
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM messages")).toInt(), 60000);
        // No trigger may be left by the build that was given up. A file without them is one whose
        // index has to be built, just as _writeUnindexedHistory() prepares it.
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = "
                                          "'trigger'"))
                     .toInt(),
                 0);
    }
    // The next start builds it whole.
    auto store = _open();
    QVERIFY(store->hasSearchIndex());
    // One of the last messages is asked for, which an index taken over half built would not hold.
    QCOMPARE(qelWait(store->search(QStringLiteral("номер 59999")))->size(), 1);
}

// --- A full disk --------------------------------------------------------------------------------

void TestQelChatStore::failedWritesAreWrittenInOrderOnceThereIsRoom() {
    auto store = _open();
    // A short interval, so that the store tries again soon after there is room and the wait of ten
    // seconds below is ample.
    store->setRetryInterval(20);
    QSignalSpy failed(store.get(), &QelChatStore::writeFailed);
    QSignalSpy recovered(store.get(), &QelChatStore::writesRecovered);
    const qint64 id = store->createConversation(QStringLiteral("Диск"), {});
    // The conversation is written before the limit is set, so the failures that follow are those
    // of its messages.
    qelWait(store->flush());

    // The disk fills as an answer begins: its first piece is not written, nor what follows.
    store->setPageLimit(1);
    // 52000 bytes in UTF-8, more than twelve pages of 4096 bytes, so each of these texts needs
    // pages that the limit does not allow.
    const QString piece = QStringLiteral("длинный ответ ").repeated(2000);
    const qint64 prompt = store->appendMessage(id, {QelChatRole::user, piece, true});
    const qint64 answer = store->appendMessage(id, {QelChatRole::bot, piece, true}, false);
    store->setMessageText(answer, piece + QStringLiteral("дальше"), false);
    qelWait(store->flush());
    // In SQL an update of a row that is not there succeeds and changes nothing. This write and the
    // next would seem saved if the success of the statement were all that counted, and the final
    // text would be lost.
    store->setMessageText(answer, piece + QStringLiteral("конец"), true);
    store->setInContext(prompt, false);
    qelWait(store->flush());
    QCOMPARE(failed.count(), 1);
    // The updates of a message that is not there never count as saved.
    QCOMPARE(recovered.count(), 0);
    QCOMPARE(qelWait(store->conversation(id))->messages.size(), 0);

    // Room again: everything is written, in order, with nothing new asked of the store.
    store->setPageLimit(1 << 30);
    // Nothing is written here to set the store going: its own retry has to do it, while qWaitFor()
    // keeps the event loop running.
    QVERIFY(QTest::qWaitFor([&] { return recovered.count() == 1; }, 10000));
    const auto stored = qelWait(store->conversation(id));
    QCOMPARE(stored->messages.size(), 2);
    QCOMPARE(stored->messages[0].id, prompt);
    QVERIFY(!stored->messages[0].message.inContext());
    QCOMPARE(stored->messages[1].id, answer);
    // The text from the last update, not the first piece the message was appended with: the
    // updates that had failed were repeated after it.
    QCOMPARE(stored->messages[1].message.text(), piece + QStringLiteral("конец"));
    QVERIFY(!stored->messages[1].cutOff);
    QCOMPARE(failed.count(), 1);
}

// --- What the user deleted ----------------------------------------------------------------------

enum class Deletion { purge, message, all };
Q_DECLARE_METATYPE(Deletion)

void TestQelChatStore::deletedTextLeavesTheFile_data() {
    QTest::addColumn<Deletion>("deletion");
    QTest::newRow("a conversation purged") << Deletion::purge;
    QTest::newRow("a message deleted") << Deletion::message;
    QTest::newRow("all history deleted") << Deletion::all;
}

void TestQelChatStore::deletedTextLeavesTheFile() {
    QFETCH(Deletion, deletion);
    // Each trigram of the secret begins with a letter of its own, so the index keeps at least
    // the last two letters of each together, whatever its neighbours.
    const QString secret = QStringLiteral("фъщэюж");
    QList<QByteArray> traces;
    // The trigrams of the secret are "фъщ", "ъщэ", "щэю" and "эюж", and their last two letters
    // give the traces "ъщ", "щэ", "эю" and "юж". Looking for the whole word would miss what the
    // index keeps of it.
    for (int i = 0; i + 3 <= secret.size(); ++i)
        traces.append(secret.mid(i + 1, 2).toUtf8());
    const auto tracesLeft = [&] {
        // The log is searched along with the file, since a page that holds the text may be in
        // either of them.
        const QByteArray bytes = readAll(_file()) + readAll(_file() + QStringLiteral("-wal"));
        QStringList left;
        for (const QByteArray& trace : traces)
            if (bytes.contains(trace))
                left.append(QString::fromUtf8(trace));
        return left;
    };

    auto store = _open();
    const qint64 kept = store->createConversation(QStringLiteral("keep"), {});
    for (int i = 0; i < 40; ++i)
        store->appendMessage(kept,
                             {QelChatRole::user, QStringLiteral("plain text %1").arg(i), true});
    const qint64 doomed = store->createConversation(QStringLiteral("card"), {});
    const qint64 message = store->appendMessage(
        doomed,
        {QelChatRole::user, QStringLiteral("card ") + secret + QStringLiteral(" 4111"), true});
    // Forty more finished messages are over a batch of 32, so by now the secret is in the search
    // index as well as in the message table, and deleting it has to clear both.
    for (int i = 0; i < 40; ++i)
        store->appendMessage(kept,
                             {QelChatRole::bot, QStringLiteral("more text %1").arg(i), true});
    qelWait(store->flush());
    QVERIFY(!tracesLeft().isEmpty()); // the check sees it while it is there

    switch (deletion) {
    case Deletion::purge:
        store->removeConversation(doomed);
        store->purgeRemoved();
        break;
    case Deletion::message:
        store->removeMessage(message);
        break;
    case Deletion::all:
        store->removeAll();
        break;
    }
    qelWait(store->flush());
    // Gone for the search first, and then gone from the bytes, which is the stricter check: a
    // deleted row can leave its text behind in free space of a page.
    QVERIFY(qelWait(store->search(secret))->isEmpty());
    QCOMPARE(tracesLeft(), QStringList());
    // Closing can move pages from the log into the file, so the traces are looked for once more
    // afterwards. The account also has to be free for the last check, which opens it again.
    store.reset();
    QCOMPARE(tracesLeft(), QStringList());
    // The rest is still found.
    if (deletion != Deletion::all)
        QCOMPARE(qelWait(_open()->search(QStringLiteral("more text 39")))->size(), 1);
}

// --- Search -------------------------------------------------------------------------------------

void TestQelChatStore::searchFindsTitlesAtAnyLength_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("found"); // excerpts, newest first

    QTest::newRow("two letters: titles only")
        << QStringLiteral("Жи") << QStringList{QStringLiteral("Жирафы")};
    // The message was written after the conversation "Жирафы", which has no messages and so stands
    // at the time of its creation. That puts the message first.
    QTest::newRow("a title word and a message")
        << QStringLiteral("жираф")
        << QStringList{QStringLiteral("у жирафа длинная шея"), QStringLiteral("Жирафы")};
    QTest::newRow("blanks around are not part of it")
        << QStringLiteral("  жираф \t")
        << QStringList{QStringLiteral("у жирафа длинная шея"), QStringLiteral("Жирафы")};
    // The title "Жирафы" does not contain "шея", and the conversation that holds the message is
    // called "Слоны", so one hit remains.
    QTest::newRow("a message only")
        << QStringLiteral("шея") << QStringList{QStringLiteral("у жирафа длинная шея")};
}

void TestQelChatStore::searchFindsTitlesAtAnyLength() {
    QFETCH(QString, query);
    QFETCH(QStringList, found);
    auto store = _open();
    const qint64 id = store->createConversation(QStringLiteral("Жирафы"), {});
    // The message goes into this second conversation, so the title match and the message match
    // come from different conversations and neither can stand in for the other.
    const qint64 other = store->createConversation(QStringLiteral("Слоны"), {});
    store->appendMessage(other, {QelChatRole::user, QStringLiteral("у жирафа длинная шея"), true});
    Q_UNUSED(id);
    const auto hits = qelWait(store->search(query));
    QVERIFY(hits);
    QStringList excerpts;
    for (const QelSearchHit& hit : *hits)
        excerpts.append(hit.excerpt);
    QCOMPARE(excerpts, found);
}

// Written out instead of using a QtTest macro, as the two child modes have to be picked out before
// QtTest reads the arguments, which it would not know. The application object comes first, since
// the children open a store and wait for it too.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--read-only-child") == 0)
        return readOnlyChild(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && qstrcmp(argv[1], "--seen-child") == 0)
        return seenChild(QString::fromLocal8Bit(argv[2]));
    // Any other arguments go on to QtTest, so single tests and its own options can be given on the
    // command line as usual.
    TestQelChatStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_qel_chat_store.moc"
