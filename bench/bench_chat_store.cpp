// The conversation store: a search over 100,000 stored messages (about 60 MB of Russian, English
// and code) through the trigram index against a LIKE scan of the same messages, the median over
// a set of queries; and storing one message with the index kept up to date against storing it
// without one. Both are the worker thread's costs (the GUI thread never waits for them). The
// storing figure is the CPU time of the store's own worker thread (CLOCK_THREAD_CPUTIME_ID read
// on it), so that the durable commit's wait for the disk cannot hide the index's own work.
#include "qel_gpt_app/history/qel_chat_database.h"
#include "qel_gpt_app/history/qel_chat_store.h"
#include "tests/support/qel_test_wait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// With 20 messages in each, these make 5,000 conversations.
constexpr int kMessages = 100000;
constexpr int kPerConversation = 20;
constexpr int kLimit = 50;

// Rare words planted every so many messages, so that queries find a few hits among many.
struct Planted {
    const char* text;
    int every;
};
// Message numbers run from 1 to 100,000, so the words are planted 10, 12 and 8 times, well below
// kLimit.
const Planted kPlanted[] = {{"бегемотик", 9973}, {"Zanzibar", 7919}, {"parse_config_v2(", 12007}};

// What people look for: rare words, a part of a word, code, a phrase, nothing at all, and one
// word that most messages hold.
const QStringList kQueries = {
    QStringLiteral("бегемотик"),       QStringLiteral("БЕГЕМОТ"),
    QStringLiteral("zanzibar"),        QStringLiteral("parse_config_v2("),
    QStringLiteral("несуществующее"),  QStringLiteral("quantum flux"),
    QStringLiteral("ответами модели"),
};

// The text depends on the generator's state and the index alone, so the same seed and order of
// calls give the same messages again.
QString messageText(std::mt19937& rng, int index) {
    static const QStringList russian =
        QStringLiteral("ответ модели приходит частями складывается текст вопрос пользователя "
                       "история переписки сохраняется диске поиск находит слово ответами "
                       "зелёная ёлка стоит лесу программа работает быстро данные база индекс")
            .split(QLatin1Char(' '));
    static const QStringList english =
        QStringLiteral("the answer arrives in pieces and grows into text while the user reads "
                       "history search index database quickly finds words model stream")
            .split(QLatin1Char(' '));
    static const QStringList code = {
        QStringLiteral("for (int i = 0; i < n; ++i) {"), QStringLiteral("return value * 2;"),
        QStringLiteral("std::vector<int> items;"),       QStringLiteral("if (!ok) throw Error();"),
        QStringLiteral("auto result = compute(x, y);"),  QStringLiteral("}")};

    const int kind = int(rng() % 10); // 5 Russian, 3 English, 2 code
    // A target of 150 to 649 characters, passed by at most one piece.
    const int want = 150 + int(rng() % 500);
    QString text;
    // The longest piece is an indented code line of 34 characters, so the loop below fits in the
    // reserve.
    text.reserve(want + 40);
    while (text.size() < want) {
        if (kind < 5)
            text += russian.at(int(rng() % russian.size())) + QLatin1Char(' ');
        else if (kind < 8)
            text += english.at(int(rng() % english.size())) + QLatin1Char(' ');
        else
            text += QStringLiteral("    ") + code.at(int(rng() % code.size())) + QLatin1Char('\n');
    }
    // Added after the target length is reached, whatever the kind of text. Callers count from 1,
    // since index 0 is divisible by all three numbers and would get every planted word.
    for (const Planted& planted : kPlanted)
        if (index % planted.every == 0)
            text += QLatin1Char(' ') + QString::fromUtf8(planted.text) + QLatin1Char(' ');
    return text;
}

// The store of the benchmark, filled once in one transaction of a connection of its own.
struct BigStore {
    // Declared before the database, so it is destroyed after it: the connection closes before its
    // folder is removed.
    QTemporaryDir root;
    std::unique_ptr<QelChatDatabase> db;
    // The size of the texts in UTF-8, to print beside the size of the file.
    qint64 bytes = 0;
    double fillSeconds = 0;
    double openSeconds = 0;
    qint64 fileBytes = 0;

    BigStore() {
        const QString folder = root.path() + QStringLiteral("/big");
        {
            // QelChatDatabase makes the tables, so the plain inserts below go into the store's own
            // schema. The scope ends this connection before the bulk one starts writing.
            QelChatDatabase schema(QStringLiteral("bench-schema"));
            schema.open(folder);
        }
        QElapsedTimer timer;
        timer.start();
        {
            // The connection and its queries live in this scope because removeDatabase must be
            // called when nothing uses the connection any more.
            auto bulk =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-bulk"));
            bulk.setDatabaseName(folder + QLatin1Char('/') + QelChatDatabase::fileName());
            bulk.open();
            QSqlQuery query(bulk);
            // No waiting for the disk while filling: the file lasts for this run alone. SQLite
            // refuses to change this setting inside a transaction, so it comes before one is
            // begun.
            query.exec(QStringLiteral("PRAGMA synchronous = OFF"));
            // One transaction for all rows; otherwise each insert would commit by itself.
            bulk.transaction();
            QSqlQuery conversation(bulk), message(bulk);
            conversation.prepare(QStringLiteral(
                "INSERT INTO conversations (id, title, created_at, updated_at, temperature, n, "
                "stream, max_tokens, presence_penalty, frequency_penalty) "
                "VALUES (?, ?, ?, ?, 1.0, 1, 1, 400, 0.0, 0.0)"));
            message.prepare(QStringLiteral("INSERT INTO messages (id, conversation_id, role, "
                                           "text, in_context, created_at, complete) "
                                           "VALUES (?, ?, ?, ?, 1, ?, 1)"));
            std::mt19937 rng(2026);
            const qint64 start = 1767225600000; // 2026-01-01
            for (int i = 1; i <= kMessages; ++i) {
                // Messages 1 to 20 go to conversation 1, message 21 opens conversation 2, and
                // message 100,000 falls into conversation 5,000.
                const int conversationId = (i - 1) / kPerConversation + 1;
                // One minute apart, so no two messages share a time and the newest-first order is
                // settled by it.
                const qint64 at = start + qint64(i) * 60000;
                // True for the first message of a conversation, whose row is written before the
                // messages that refer to it.
                if ((i - 1) % kPerConversation == 0) {
                    conversation.bindValue(0, conversationId);
                    conversation.bindValue(1, QStringLiteral("Разговор %1").arg(conversationId));
                    conversation.bindValue(2, at);
                    // The time of the conversation's last message, 19 minutes after its first.
                    conversation.bindValue(3, at + (kPerConversation - 1) * 60000);
                    conversation.exec();
                }
                const QString text = messageText(rng, i);
                bytes += text.toUtf8().size();
                message.bindValue(0, i);
                message.bindValue(1, conversationId);
                message.bindValue(2, i % 2);
                message.bindValue(3, text);
                message.bindValue(4, at);
                if (!message.exec())
                    std::fprintf(stderr, "insert: %s\n", qPrintable(message.lastError().text()));
            }
            bulk.commit();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-bulk"));
        // Covers making the texts as well as inserting and committing them.
        fillSeconds = timer.elapsed() / 1000.0;
        timer.restart();
        db = std::make_unique<QelChatDatabase>(QStringLiteral("bench-big"));
        // Opened again through the store's own class, on the file already filled; this opening is
        // timed apart from the filling.
        db->open(folder);
        openSeconds = timer.elapsed() / 1000.0;
        fileBytes = QFileInfo(folder + QLatin1Char('/') + QelChatDatabase::fileName()).size();
    }
};

// Filled on the first call and shared from then on. The search benchmarks call it before their
// timed loops, so the filling is not measured, and a run without them does not pay for it.
BigStore& bigStore() {
    static BigStore store;
    return store;
}

// The argument is a position in kQueries. The label shows the hits, to be set against those of
// likeScan for the same query.
void indexedSearch(benchmark::State& state) {
    QelChatDatabase& db = *bigStore().db;
    const QString query = kQueries.at(int(state.range(0)));
    size_t found = 0;
    for (auto _ : state)
        found = db.search(query, kLimit).size();
    state.SetLabel(std::to_string(found) + " hits");
}

// The baseline: what a store without the index would run, the same filter and order.
void likeScan(benchmark::State& state) {
    QelChatDatabase& db = *bigStore().db;
    QString pattern = kQueries.at(int(state.range(0)));
    // Backslashes are doubled first; done later, it would also double those put before % and _.
    // The query parse_config_v2( becomes parse\_config\_v2(, as a bare _ would match any
    // character.
    pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('%'), QLatin1String("\\%"))
        .replace(QLatin1Char('_'), QLatin1String("\\_"));
    // Runs on the connection indexedSearch uses, so both read the same file with the same
    // settings.
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT m.id, m.text FROM messages AS m JOIN conversations AS c "
                                 "ON c.id = m.conversation_id WHERE c.removed = 0 AND m.text "
                                 "LIKE ? ESCAPE '\\' ORDER BY m.created_at DESC, m.id DESC "
                                 "LIMIT ?"));
    size_t found = 0;
    for (auto _ : state) {
        query.bindValue(0, QLatin1Char('%') + pattern + QLatin1Char('%'));
        query.bindValue(1, kLimit);
        query.exec();
        found = 0;
        // SQLite finds rows as they are stepped through, so reading them belongs to the cost
        // measured.
        while (query.next())
            ++found;
        // Ends the read and leaves the statement prepared for the next iteration.
        query.finish();
    }
    state.SetLabel(std::to_string(found) + " hits");
}

// Storing one answer-sized message, each its own transaction as the store writes it.
void storeMessage(benchmark::State& state) {
    const bool indexed = state.range(0) != 0;
    QTemporaryDir root;
    QelChatDatabase db(QStringLiteral("bench-store-%1").arg(indexed));
    // Chosen before the database is opened and checked after it: with the index in the wrong state
    // the two sides would measure the same thing, so such a run is reported as an error.
    db.setSearchIndexAllowed(indexed);
    db.open(root.path());
    if (db.hasSearchIndex() != indexed)
        state.SkipWithError("the search index is not as asked");
    // The same seed for both arguments, so the two sides store the same texts.
    std::mt19937 rng(7);
    db.createConversation(1, QStringLiteral("Разговор"), {}, QDateTime::currentDateTimeUtc());
    // Made ahead, so that the loop times the storing and not the making of texts. The indexes stay
    // below the smallest planting interval, so none of these texts holds a planted word.
    std::vector<QString> texts;
    for (int i = 0; i < 512; ++i)
        texts.push_back(messageText(rng, i + 1));
    qint64 id = 0;
    for (auto _ : state) {
        // A new id for each message, continuing through the loop; the texts are reused in a
        // circle, from texts[1] to texts[511] and then texts[0].
        ++id;
        db.appendMessage(id, 1, {QelChatRole::bot, texts[size_t(id) % texts.size()], true}, true,
                         QDateTime::currentDateTimeUtc());
    }
}

// Counts the calling thread alone, so it has to be called on the thread being measured.
double threadCpuMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// The same through the store itself: its worker's CPU time per message stored, over a run of
// appended messages, read on the worker before the first and after the last.
double workerCpuPerMessage(bool indexed, int messages) {
    QTemporaryDir root;
    QelChatStore store(root.path(), QStringLiteral("bench-worker-%1").arg(indexed));
    store.setSearchIndexAllowed(indexed);
    qelWait(store.open());
    if (store.hasSearchIndex() != indexed) {
        std::fprintf(stderr, "the search index is not as asked\n");
        std::exit(1);
    }
    std::mt19937 rng(7);
    std::vector<QString> texts;
    for (int i = 0; i < 512; ++i)
        texts.push_back(messageText(rng, i + 1));
    const qint64 conversation = store.createConversation(QStringLiteral("Разговор"), {});
    // Creating the conversation is finished before the first reading, so it is not counted.
    qelWait(store.flush());
    double start = 0, end = 0;
    // The posted function writes to a local variable by reference, so this function must not
    // return before it has run.
    store.postForTesting([&start] { start = threadCpuMicroseconds(); });
    for (int i = 0; i < messages; ++i)
        store.appendMessage(conversation,
                            {QelChatRole::bot, texts[size_t(i) % texts.size()], true});
    store.postForTesting([&end] { end = threadCpuMicroseconds(); });
    // Waits for the appends and both readings; until then start and end may not be set.
    qelWait(store.flush());
    return (end - start) / messages;
}

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The key is put together from function and argument because the full run name of
        // storeMessage also carries its minimum time. This gives plain "storeMessage/1", as main
        // looks it up.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) {
                // In each benchmark's own unit; only ratios and medians of one unit are taken.
                const std::string name = run.run_name.function_name + "/" + run.run_name.args;
                real[name] = run.GetAdjustedRealTime();
                cpu[name] = run.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> real;
    std::map<std::string, double> cpu;
};

// Takes a copy, so the caller's order is kept, and needs at least one value. An even count gives
// the mean of the middle two: 1, 2, 3, 4 gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

// DenseRange includes its end, hence the minus one: seven queries give the arguments 0 to 6. The
// list is defined above in the same file, so it is filled before these registrations read it.
BENCHMARK(indexedSearch)->DenseRange(0, int(kQueries.size()) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(likeScan)->DenseRange(0, int(kQueries.size()) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(storeMessage)->Arg(1)->Arg(0)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // Qt needs the application object to load its SQL driver, so it is made before any database is
    // opened.
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*=false"));
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    auto& real = collector.real;
    auto& cpu = collector.cpu;

    // Wall time: what the worker takes, waits included; the CPU times are printed beside.
    std::vector<double> indexed, like, indexedCpu, likeCpu;
    // A query counts when both searches ran it, so the medians below cover the same set of queries
    // even if a filter left some out.
    for (int i = 0; i < int(kQueries.size()); ++i) {
        const std::string arg = "/" + std::to_string(i);
        if (real.count("indexedSearch" + arg) && real.count("likeScan" + arg)) {
            indexed.push_back(real["indexedSearch" + arg]);
            like.push_back(real["likeScan" + arg]);
            indexedCpu.push_back(cpu["indexedSearch" + arg]);
            likeCpu.push_back(cpu["likeScan" + arg]);
        }
    }
    // Asked first, because calling bigStore() when no search has run would fill the whole store
    // just to print its size.
    if (!indexed.empty()) {
        const BigStore& big = bigStore();
        std::printf("Store: %d messages, %.1f MB of text, %.1f MB on disk, filled in %.1f s, "
                    "opened in %.2f s\n",
                    kMessages, big.bytes / 1e6, big.fileBytes / 1e6, big.fillSeconds,
                    big.openSeconds);
        std::printf("Search median: %.2f ms (CPU %.2f ms); LIKE scan median: %.1f ms (CPU %.1f "
                    "ms)\n",
                    median(indexed), median(indexedCpu), median(like), median(likeCpu));
        // The scan's time is on top, so the figure says how many times faster the index is: 60 ms
        // against 2 ms is 30.
        std::printf("RESULT LIKE scan vs indexed search, medians: %.1f (goal >= 20)\n",
                    median(like) / median(indexed));
    }
    const std::string with = "storeMessage/1", without = "storeMessage/0";
    if (real.count(with) && real.count(without)) {
        std::printf("Storing a message on the calling thread: %.0f us with the index, %.0f us "
                    "without (CPU %.0f us, %.0f us; wall %.2f)\n",
                    real[with], real[without], cpu[with], cpu[without],
                    real[with] / real[without]);
        // Through the store, alternately, five runs each: the worker thread's CPU time.
        std::vector<double> indexedCpu, plainCpu, ratios;
        // The two sides alternate, so a machine growing busier weighs on both. The vectors belong
        // to this block; the outer indexedCpu holds search times.
        for (int run = 0; run < 5; ++run) {
            indexedCpu.push_back(workerCpuPerMessage(true, 400));
            plainCpu.push_back(workerCpuPerMessage(false, 400));
            ratios.push_back(indexedCpu.back() / plainCpu.back());
        }
        // Sorted to print the lowest and highest ratio of a single run; the result below divides
        // the two medians instead.
        std::sort(ratios.begin(), ratios.end());
        std::printf("Store worker CPU per message: %.0f us with the index, %.0f us without "
                    "(medians of 5 runs; run ratios %.2f-%.2f)\n",
                    median(indexedCpu), median(plainCpu), ratios.front(), ratios.back());
        std::printf("RESULT storing a message with the index vs without, store worker CPU: %.2f "
                    "(goal <= 1.5)\n",
                    median(indexedCpu) / median(plainCpu));
    }
    benchmark::Shutdown();
    return 0;
}
