// Conversations kept: opening a stored conversation of 10,000 messages vs one of 10, until its
// messages are first painted (wall time: the read runs on the store's thread); one streamed
// piece with storing on vs off (the GUI thread's CPU time); the chat page's start with 1,000
// stored conversations vs none, until its list is loaded and painted (wall time). Offscreen;
// each figure is a ratio of two costs measured in the same run.
#include "bench/bench_chat.h"
#include "qel_gpt_app/history/qel_chat_store.h"
#include "qel_gpt_app/models/qel_conversation_list_model.h"
#include "qel_gpt_app/session/qel_chat_session.h"
#include "qel_gpt_app/session/qel_history_root.h"
#include "qel_gpt_app/widgets/qel_conversation_list.h"
#include "tests/support/qel_test_wait.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QListView>

#include <algorithm>
#include <ctime>
#include <map>
#include <vector>

namespace {

const QString kOpenAccount = QStringLiteral("bench-open");
std::map<int, qint64> openIds; // message count -> conversation id

QString prose(int i) {
    return QStringLiteral("Сообщение %1: ответ приходит по частям и растёт на глазах. ")
        .arg(i)
        .repeated(1 + i % 4);
}

// Stored once before the benchmarks, in the run's own folder.
void storeConversations(const QString& account, int conversations, QList<int> messageCounts) {
    QelChatStore store(QelHistoryRoot::path(), account);
    qelWait(store.open());
    for (int c = 0; c < conversations; ++c) {
        const qint64 id =
            store.createConversation(QStringLiteral("Диалог %1").arg(c), QelOpenAiChatOptions());
        store.appendMessage(id, QelChatMessage(QelChatRole::user, prose(c), true));
        store.appendMessage(id, QelChatMessage(QelChatRole::bot, prose(c + 1), true));
    }
    for (int count : messageCounts) {
        const qint64 id =
            store.createConversation(QStringLiteral("%1").arg(count), QelOpenAiChatOptions());
        for (int i = 0; i < count; ++i)
            store.appendMessage(
                id, QelChatMessage(i % 2 ? QelChatRole::bot : QelChatRole::user, prose(i), true));
        openIds[count] = id;
    }
    qelWait(store.flush());
}

// Marks when a message view is painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && qobject_cast<QelChatMessageWidget*>(watched))
            painted = true;
        return false;
    }
};

// Opens the stored conversation of range(0) messages until its messages are painted.
void openConversation(benchmark::State& state) {
    Chat chat({}, kOpenAccount);
    waitUntil([&] { return chat.screen->isHistoryLoaded(); });
    const qint64 id = openIds.at(int(state.range(0)));
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    for (auto _ : state) {
        watch.painted = false;
        QElapsedTimer timer;
        timer.start();
        chat.screen->openConversation(id);
        waitUntil([&] { return watch.painted && chat.screen->session()->conversationId() == id; });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // The rest of it is read after the first frame; the next opening starts when it is in.
        waitUntil([&] { return chat.screen->session()->isComplete(); });
        chat.screen->newConversation();
        settle();
    }
    qApp->removeEventFilter(&watch);
}

// One streamed piece into a stored conversation (range(0) = 1) or with the store taken away.
void streamPiece(benchmark::State& state) {
    Chat chat({}, QStringLiteral("bench-stream"));
    waitUntil([&] { return chat.screen->isHistoryLoaded(); });
    if (!state.range(0))
        chat.screen->session()->setStore(nullptr);
    QelStreamText* text = chat.startAnswer(QStringLiteral("Начало ответа. ").repeated(8));
    qsizetype offset = chat.screen->streamedText().size();
    const QString piece = QStringLiteral("ещё кусок ответа. ");
    for (auto _ : state) {
        chat.backend->send(qelChatPiece(piece));
        offset += piece.size();
        waitUntil([&] {
            return chat.screen->streamedText().size() == offset && !text->hasPendingText() &&
                   !chat.screen->isScrolling();
        });
    }
    chat.screen->stop();
    state.counters["stored"] = chat.screen->session()->conversationId() != 0 &&
                               chat.screen->session()->store() != nullptr;
}

// The chat page of the account from its creation until its list is painted: seconds, and
// the rows listed.
std::pair<double, int> startPageOnce(const Backend& backend, int conversations) {
    const QString account = QStringLiteral("bench-start-%1").arg(conversations);
    QElapsedTimer timer;
    timer.start();
    QWidget window;
    window.resize(900 + QelChatScreen::listWidth, 700);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QelGptApp(QelService(QStringLiteral("bench"), backend.url(), account)));
    window.show();
    QelChatScreen* screen = nullptr;
    waitUntil([&] {
        return (screen = window.findChild<QelChatScreen*>()) && screen->isLoaded() &&
               screen->isHistoryLoaded();
    });
    // The rows are painted by the time the events above have run (settled in waitUntil).
    return {double(timer.nsecsElapsed()) / 1e9, int(screen->conversationModel()->rowCount())};
}

void startPage(benchmark::State& state) {
    Backend backend;
    for (auto _ : state) {
        const auto [seconds, rows] = startPageOnce(backend, int(state.range(0)));
        state.SetIterationTime(seconds);
        state.counters["rows"] = rows;
    }
}

double guiCpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// A piece streamed into each of two answers in turns, one stored and one not: the GUI thread's
// time per piece is mostly the scroll animation's frames, whose number follows the wall clock,
// so only pieces taken side by side compare the two.
void reportStreamPiecePairs() {
    Chat stored({}, QStringLiteral("bench-stream-pairs"));
    Chat unstored({}, QStringLiteral("bench-stream-pairs-off"));
    waitUntil(
        [&] { return stored.screen->isHistoryLoaded() && unstored.screen->isHistoryLoaded(); });
    unstored.screen->session()->setStore(nullptr);
    struct Side {
        Chat* chat;
        QelStreamText* text;
        qsizetype offset;
    };
    Side sides[2] = {{&stored, nullptr, 0}, {&unstored, nullptr, 0}};
    for (Side& side : sides) {
        side.text = side.chat->startAnswer(QStringLiteral("Начало ответа. ").repeated(8));
        side.offset = side.chat->screen->streamedText().size();
    }
    const QString piece = QStringLiteral("ещё кусок ответа. ");
    const auto one = [&](Side& side) {
        const double start = guiCpuMicroseconds();
        side.chat->backend->send(qelChatPiece(piece));
        side.offset += piece.size();
        waitUntil([&] {
            return side.chat->screen->streamedText().size() == side.offset &&
                   !side.text->hasPendingText() && !side.chat->screen->isScrolling();
        });
        return guiCpuMicroseconds() - start;
    };
    std::vector<double> ratios;
    for (int pair = 0; pair < 41; ++pair) {
        // Which side goes first alternates: neither always follows the other's frames.
        const bool storedFirst = pair % 2 == 0;
        const double a = one(sides[storedFirst ? 0 : 1]);
        const double b = one(sides[storedFirst ? 1 : 0]);
        ratios.push_back(storedFirst ? a / b : b / a);
    }
    for (Side& side : sides)
        side.chat->screen->stop();
    std::sort(ratios.begin(), ratios.end());
    const auto at = [&](double q) { return ratios[size_t(q * double(ratios.size() - 1))]; };
    std::printf("RESULT streamed piece with storing on vs off, GUI thread, median of %zu pieces "
                "taken in turns: %.2f (quartiles %.2f-%.2f; goal <= 1.1)\n",
                ratios.size(), at(0.5), at(0.25), at(0.75));
}

// The two starts taken in turns, pair by pair: a machine that gets busier or quieter during
// the run (another program building) moves both sides of a pair alike, where the blocks of
// repetitions above each catch a different moment of it.
void reportStartPagePairs() {
    Backend backend;
    startPageOnce(backend, 0); // the first start of a run pays for what every later one reuses
    std::vector<double> ratios;
    for (int pair = 0; pair < 21; ++pair) {
        const double none = startPageOnce(backend, 0).first;
        const double many = startPageOnce(backend, 1000).first;
        ratios.push_back(many / none);
    }
    std::sort(ratios.begin(), ratios.end());
    const auto at = [&](double q) { return ratios[size_t(q * double(ratios.size() - 1))]; };
    std::printf("RESULT chat page start with 1000 stored conversations vs none, median of %zu "
                "pairs taken in turns: %.2f (quartiles %.2f-%.2f; goal <= 1.1)\n",
                ratios.size(), at(0.5), at(0.25), at(0.75));
}

} // namespace

BENCHMARK(openConversation)
    ->Arg(10)
    ->Arg(10000)
    ->Iterations(10)
    ->Repetitions(5)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(streamPiece)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(60)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(startPage)
    ->Arg(0)
    ->Arg(1000)
    ->Iterations(10)
    ->Repetitions(5)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    BenchApp app(argc, argv, "bench_chat_history");
    storeConversations(kOpenAccount, 0, {10, 10000});
    storeConversations(QStringLiteral("bench-start-1000"), 1000, {});
    benchmark::Initialize(&argc, argv);
    MedianCollector collector({"openConversation", "startPage"});
    benchmark::RunSpecifiedBenchmarks(&collector);
    auto& t = collector.seconds;
    auto ratio = [&](const std::string& a, const std::string& b) {
        return t.count(a) && t.count(b) ? t[a] / t[b] : -1.0;
    };
    std::printf("RESULT open a stored conversation of 10000 vs 10 messages, to its first "
                "painted frame: %.2f (goal <= 1.5)\n",
                ratio("openConversation/10000", "openConversation/10"));
    std::printf("RESULT streamed piece with storing on vs off, GUI thread: %.2f (goal <= 1.1)\n",
                ratio("streamPiece/1", "streamPiece/0"));
    std::printf("RESULT chat page start with 1000 stored conversations vs none, medians of "
                "the repetitions: %.2f\n",
                ratio("startPage/1000", "startPage/0"));
    reportStartPagePairs();
    reportStreamPiecePairs();
    benchmark::Shutdown();
    return 0;
}
