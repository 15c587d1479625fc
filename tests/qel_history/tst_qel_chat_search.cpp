/*
 * Checks conversation search by filling two stores with the same conversations, one with the
 * trigram index and one without it, and running each query of a table against both. initTestCase
 * builds the pair once and later tests share it, so a test that adds a conversation removes it
 * again before it ends. Message and conversation ids are turned into short names through two maps,
 * which fit both stores because both are filled by the same calls in the same order. The excerpt
 * table calls the text functions directly and needs no store; the long message is tried both ways.
 */
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/history/qel_chat_store.h"
#include "qel_gpt_app/history/qel_search_text.h"
#include "tests/support/qel_log_capture.h"
#include "tests/support/qel_test_wait.h"

#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

using Ranges = QList<std::pair<int, int>>;

// Search over the conversation store: the same table of queries against the trigram index and
// against the plain scan used where SQLite has no FTS5.
class TestQelChatSearch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void query_data();
    void query();
    void excerpt_data();
    void excerpt();
    void longMessageExcerptIsShortAndOnWords();
    void limitKeepsTheNewest();

private:
    // One store together with the temporary folder that holds its file. The folder has to exist
    // first, as the store is constructed with its path.
    struct Fixture {
        std::unique_ptr<QTemporaryDir> root;
        std::unique_ptr<QelChatStore> store;
    };
    void _fill(Fixture& fixture, bool indexed);

    Fixture _indexed;
    Fixture _scanned;
    // Message or conversation of the fixture by its short name.
    std::map<qint64, QString> _messageNames;
    // Each _fill() clears both maps and enters the ids of its own store, so after initTestCase
    // they hold those of the second one. query() looks up the hits of both stores here and so
    // relies on equal ids.
    std::map<qint64, QString> _conversationNames;
    std::unique_ptr<QelLogCapture> _log;
};

void TestQelChatSearch::initTestCase() {
    QelCatalogue::instance().init(QelPaths::assetRoot());
    // Capturing starts before the stores are opened, as the line about the index that could not be
    // had is logged while the second one opens.
    _log = std::make_unique<QelLogCapture>();
    _fill(_indexed, true);
    QVERIFY(_indexed.store->hasSearchIndex());
    _fill(_scanned, false);
    QVERIFY(!_scanned.store->hasSearchIndex());
    QVERIFY(_log->all().contains(QStringLiteral("QelChatDatabase has no FTS5 trigram index")));
    QVERIFY(_scanned.store->problem().isEmpty()); // the user is not troubled with it
}

void TestQelChatSearch::cleanupTestCase() {
    _indexed = {};
    _scanned = {};
    _log.reset();
}

void TestQelChatSearch::_fill(Fixture& fixture, bool indexed) {
    fixture.root = std::make_unique<QTemporaryDir>();
    fixture.store = std::make_unique<QelChatStore>(fixture.root->path(), QStringLiteral("me"));
    QelChatStore& store = *fixture.store;
    // A frozen clock: the store still keeps the stamps in the order of the writes.
    store.setClock([] { return QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC); });
    // The clock and the index switch are both set before open(), so that the opening already works
    // under them.
    store.setSearchIndexAllowed(indexed);
    qelWait(store.open());

    _messageNames.clear();
    _conversationNames.clear();
    auto conversation = [&](const QString& name, const QString& title) {
        const qint64 id = store.createConversation(title, {});
        _conversationNames[id] = name;
        return id;
    };
    // appendMessage() gets no argument after the message, so each of these counts as finished; an
    // answer that is still coming in is appended with false there.
    auto message = [&](qint64 conversation, const QString& name, const QString& text) {
        _messageNames[store.appendMessage(conversation, {QelChatRole::bot, text, true})] = name;
    };
    const qint64 answers = conversation(QStringLiteral("A"), QStringLiteral("Ответы на вопросы"));
    message(answers, QStringLiteral("a1"), QStringLiteral("Ответы приходят быстро."));
    message(answers, QStringLiteral("a2"), QStringLiteral("Я поделюсь ответами позже"));
    const qint64 tree = conversation(QStringLiteral("B"), QStringLiteral("Ёлка"));
    message(tree, QStringLiteral("b1"), QStringLiteral("Ёлка зелёная стоит в лесу"));
    message(tree, QStringLiteral("b2"), QStringLiteral("Купили ЕЛКУ на рынке"));
    const qint64 code = conversation(QStringLiteral("C"), QStringLiteral("Code"));
    message(code, QStringLiteral("c1"),
            QStringLiteral("Use std::vector<int> v; v.push_back(42);"));
    message(code, QStringLiteral("c2"), QStringLiteral("Hello World from LATIN text"));
    const qint64 syntax = conversation(QStringLiteral("D"), QStringLiteral("Синтаксис"));
    message(syntax, QStringLiteral("d1"), QStringLiteral("He said \"quoted words\" here"));
    message(syntax, QStringLiteral("d2"),
            QStringLiteral("a*b and x-flag, key:value (paren) ^caret {braces} col:umn"));
    message(syntax, QStringLiteral("d3"),
            QStringLiteral("cats AND dogs OR birds NOT fish NEAR trees"));
    message(syntax, QStringLiteral("d4"), QStringLiteral("Котировка и тиканье"));
    message(syntax, QStringLiteral("d5"), QStringLiteral("Улыбка 😀 в конце"));
    const qint64 removed = conversation(QStringLiteral("E"), QStringLiteral("Удалённый ответ"));
    message(removed, QStringLiteral("e1"), QStringLiteral("Ответы удалённого разговора"));
    // The title and the message of E both hold "ответ". The rows for that query list neither, so
    // they also show that a removed conversation is left out.
    store.removeConversation(removed);
    // Enough more that every message above has entered the index, which takes finished
    // messages a batch at a time; none of them is found by the queries below.
    const qint64 numbers = conversation(QStringLiteral("F"), QStringLiteral("Числа"));
    // The texts are numbers below 1000, for example 2 * 7919 % 1000 = 838. The one number in the
    // queries is the 42 of "push_back(42)", which needs the text around it as well.
    for (int i = 0; i < 32; ++i)
        message(numbers, QStringLiteral("f%1").arg(i), QStringLiteral("%1").arg(i * 7919 % 1000));
    qelWait(store.flush());
}

void TestQelChatSearch::query_data() {
    QTest::addColumn<QString>("query");
    // Newest first: message names, and conversation names where the title matched (a title
    // stands at its conversation's last change, before a message of the same moment).
    QTest::addColumn<QStringList>("found");

    auto row = [](const char* name, const QString& query, const QStringList& found) {
        QTest::newRow(name) << query << found;
    };
    row("part of a word, in a title too", "ответ", {"A", "a2", "a1"});
    row("upper case", "ОТВЕТ", {"A", "a2", "a1"});
    row("mixed case, inflected", "ОтВеТаМи", {"a2"});
    row("ё in the query finds е", "ёлк", {"B", "b2", "b1"});
    row("е in the query finds ё", "елк", {"B", "b2", "b1"});
    row("е finds ё inside a word", "зеленая", {"b1"});
    row("ё finds ё", "зелёная", {"b1"});
    row("blanks around are ignored", "  поделюсь  ", {"a2"});
    row("two words in a row", "поделюсь ответами", {"a2"});
    // a2 reads "Я поделюсь ответами позже": both words are there, but a query has to match as one
    // run of characters.
    row("words not in a row", "поделюсь позже", {});
    row("Latin, any case", "hello WORLD", {"c2"});
    row("code", "std::vector<int>", {"c1"});
    row("code with parentheses", "push_back(42)", {"c1"});
    // From here to the NEAR rows the queries hold characters and words that mean something in the
    // query language of FTS5. They have to be found as plain text, so an index query built from
    // them must quote them, with the quotes inside doubled.
    row("double quotes", "\"quoted words\"", {"d1"});
    row("an unbalanced quote", "said \"quo", {"d1"});
    row("star", "a*b", {"d2"});
    row("minus", "-flag", {"d2"});
    row("colon", "key:value", {"d2"});
    row("column filter look-alike", "col:umn", {"d2"});
    row("parentheses", "(paren)", {"d2"});
    row("caret", "^caret", {"d2"});
    row("braces", "{braces}", {"d2"});
    // Neither case nor word limits count, so this finds "cats AND dogs" in d3 and also the "and"
    // after "a*b" in d2.
    row("AND", "AND", {"d3", "d2"});
    row("OR as a word", "OR birds", {"d3"});
    row("NOT", "NOT fish", {"d3"});
    row("NEAR", "NEAR trees", {"d3"});
    row("NEAR as a function", "NEAR(cats dogs)", {});
    // The trigrams of "котик" are "кот", "оти" and "тик". d4 has the first two in "Котировка" and
    // the third in "тиканье", so asking for the three trigrams without their order would give a
    // wrong hit.
    row("every three letters there, not in a row", "котик", {});
    row("the word that holds them", "котиров", {"d4"});
    // The emoji takes two UTF-16 units, so this query is four QChars long but three characters,
    // just enough for one trigram.
    row("a character beyond 16 bits", "😀 в", {"d5"});
    row("only syntax", "\"*-:()^", {});
    // Below three characters only titles are searched, in both stores alike: b1 has "в" in "стоит
    // в лесу" and is not expected.
    row("one character: titles", "в", {"A"});
    // "ё" folds to "е", which is in "Ёлка" and in "Ответы на вопросы". The last letter of "Code"
    // is a Latin one and does not match.
    row("one character, ё and е: titles", "ё", {"B", "A"});
    row("two characters: titles", "Co", {"C"});
    row("two characters of a message only", "v;", {});
    row("syntax character: titles", "*", {});
    row("no match", "бегемот", {});
    row("only in a removed conversation", "удалённого", {});
    row("blank", "   ", {});
}

void TestQelChatSearch::query() {
    QFETCH(QString, query);
    QFETCH(QStringList, found);

    // Trimmed as the search does it; otherwise the marked piece "поделюсь" would be compared with
    // a text that has blanks around it.
    const QString folded = QelSearchText::folded(query.trimmed());
    for (Fixture* fixture : {&_indexed, &_scanned}) {
        const auto hits = qelWait(fixture->store->search(query));
        QVERIFY(hits);
        QStringList names;
        for (const QelSearchHit& hit : *hits) {
            // A hit with message id 0 is a match in a title, so it goes by the name of its
            // conversation.
            names << (hit.messageId ? _messageNames[hit.messageId]
                                    : _conversationNames[hit.conversationId]);
            QVERIFY(!hit.title.isEmpty());
            QCOMPARE(hit.at.timeSpec(), Qt::UTC);
            // Each marked piece of the excerpt is the query, up to case and ё.
            QVERIFY2(!hit.matches.isEmpty(), qPrintable(hit.excerpt));
            for (const auto& [start, length] : hit.matches)
                QCOMPARE(QelSearchText::folded(hit.excerpt.mid(start, length)), folded);
        }
        QVERIFY2(names == found,
                 qPrintable(QStringLiteral("%1: %2").arg(fixture == &_indexed ? "index" : "scan",
                                                         names.join(QLatin1Char(' ')))));
    }
}

void TestQelChatSearch::excerpt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("excerpt");
    QTest::addColumn<Ranges>("matches");

    QTest::newRow("whole short text") << "Ёлка и ещё одна ёлка"
                                      << "елка"
                                      << "Ёлка и ещё одна ёлка" << Ranges{{0, 4}, {16, 4}};
    // Positions count UTF-16 units: two emoji of two units each and a blank put the word at 5.
    QTest::newRow("after emoji") << "😀😀 Ответ"
                                 << "ответ"
                                 << "😀😀 Ответ" << Ranges{{5, 5}};
    // One break becomes one space, so nothing after it moves: "вто" is at 7 in the text and in the
    // excerpt.
    QTest::newRow("line breaks become spaces") << "первая\nвторая"
                                               << "вто"
                                               << "первая вторая" << Ranges{{7, 3}};
    QTest::newRow("no match: the beginning") << "Текст"
                                             << "нет"
                                             << "Текст" << Ranges{};
    // The search for the next occurrence goes on behind the marked one: 0 and 2 are marked, the
    // occurrence at 1 is passed over.
    QTest::newRow("overlapping occurrences are marked once") << "аааа"
                                                             << "аа"
                                                             << "аааа" << Ranges{{0, 2}, {2, 2}};
}

void TestQelChatSearch::excerpt() {
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(QString, excerpt);
    QFETCH(Ranges, matches);

    // The query has to be folded by the caller, while the text is given as it is, so that the
    // excerpt keeps its own case and "ё".
    const auto result = QelSearchText::excerpt(text, QelSearchText::folded(query));
    QCOMPARE(result.text, excerpt);
    QCOMPARE(result.matches, matches);
}

void TestQelChatSearch::longMessageExcerptIsShortAndOnWords() {
    QString text;
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("слово%1 ").arg(i);
    text += QStringLiteral("Находка в середине ");
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("хвост%1 ").arg(i);
    const QString folded = QelSearchText::folded(QStringLiteral("НАХОДКА"));
    const auto result = QelSearchText::excerpt(text, folded);
    // Both bounds count the "…" on each end as well.
    QVERIFY2(result.text.size() <= 102, qPrintable(result.text));
    QVERIFY(result.text.size() >= 60);
    QVERIFY(result.text.startsWith(QStringLiteral("…слово")));
    QVERIFY(result.text.endsWith(QStringLiteral("…")));
    // Cut at spaces: whole words on both ends.
    QVERIFY(text.contains(QStringLiteral(" ") + result.text.mid(1, result.text.size() - 2) +
                          QStringLiteral(" ")));
    QCOMPARE(result.matches.size(), 1);
    QCOMPARE(result.text.mid(result.matches[0].first, result.matches[0].second),
             QStringLiteral("Находка"));

    // Stored and searched, a long message gives the same kind of excerpt.
    auto& store = *_indexed.store;
    const qint64 id = store.createConversation(QStringLiteral("Длинный"), {});
    // The "Ёж" at the end folds to the same text as the query "ЕЖ", so this message would turn up
    // if two characters were enough to search messages.
    const qint64 message = store.appendMessage(
        id, {QelChatRole::bot, text.repeated(40) + QStringLiteral("Ёж"), true});
    // Two characters: titles only, and no title has them.
    QVERIFY(qelWait(store.search(QStringLiteral("ЕЖ")))->isEmpty());
    const auto found = qelWait(store.search(QStringLiteral("находка в")));
    QVERIFY(found);
    // The text was repeated forty times and holds the phrase as often, yet one message gives one
    // hit.
    QCOMPARE(found->size(), 1);
    QCOMPARE(found->at(0).messageId, message);
    QVERIFY(found->at(0).excerpt.size() <= 102);
    store.removeConversation(id);
    qelWait(store.flush());
}

void TestQelChatSearch::limitKeepsTheNewest() {
    auto& store = *_indexed.store;
    // The title does not contain the query, so it takes none of the five places from the messages.
    const qint64 id = store.createConversation(QStringLiteral("Много"), {});
    QList<qint64> ids;
    for (int i = 0; i < 30; ++i)
        ids << store.appendMessage(id,
                                   {QelChatRole::user, QStringLiteral("повтор %1").arg(i), true});
    const auto hits = qelWait(store.search(QStringLiteral("повтор"), 5));
    QVERIFY(hits);
    QCOMPARE(hits->size(), 5);
    // Hits come newest first: hit 0 is the message at index 29 and hit 4 the one at index 25.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(hits->at(i).messageId, ids[29 - i]);
    store.removeConversation(id);
    qelWait(store.flush());
}

QTEST_GUILESS_MAIN(TestQelChatSearch)
#include "tst_qel_chat_search.moc"
