// A finished answer of 50,000 characters of Markdown (headings, prose with emphasis and links,
// lists, tables and code blocks) in the chat. At the end of its stream, the GUI thread's work
// until the rendered answer is in the list and painted must fit in one frame at 60 Hz (its
// layout runs on a worker thread meanwhile). For comparison, the same answer shown from the
// conversation, where all of it is done on the GUI thread. Then answers built to stall a
// renderer (nested HTML tables, nesting 200 deep, tables of 1,000 and 5,000 rows, a
// 10,000-item list, a 100,000-character line), each shown from the conversation, against the
// 50,000-character answer. Offscreen; GUI thread CPU time, median of three repetitions.
#include "bench/bench_chat.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/widgets/qel_message_column.h"

#include <benchmark/benchmark.h>

#include <QLoggingCategory>
#include <QToolButton>

#include <ctime>
#include <map>

namespace {

QString answerOf(int length) {
    QString text;
    int part = 0;
    while (text.size() < length) {
        const QString n = QString::number(part++);
        text += QStringLiteral("## Раздел ") + n + QStringLiteral("\n\n");
        text +=
            QStringLiteral("Ответ объясняет **главное** и *детали*, ссылается на "
                           "[документацию](https://example.org/doc/") +
            n + QStringLiteral(") и приводит `пример` в тексте. ").repeated(1) +
            QStringLiteral("Дальше идёт обычный текст абзаца, как пишет модель. ").repeated(3) +
            QStringLiteral("\n\n");
        text += QStringLiteral("- первый пункт списка\n- второй пункт с **выделением**\n"
                               "- третий пункт\n\n");
        text += QStringLiteral("| Параметр | Значение | Пояснение |\n|---|---|---|\n"
                               "| size | 42 | размер буфера |\n| mode | fast | режим |\n\n");
        text += QStringLiteral("```cpp\nint compute") + n +
                QStringLiteral("(int value) {\n    return value * 2; // удвоить\n}\n```\n\n");
    }
    return text.left(length);
}

struct Hostile {
    const char* name;
    QString text;
};

const std::vector<Hostile>& hostileAnswers() {
    static const std::vector<Hostile> answers = [] {
        std::vector<Hostile> out;
        out.push_back({"60 nested HTML tables",
                       QStringLiteral("<table><tr><td>").repeated(60) + QStringLiteral("дно") +
                           QStringLiteral("</td></tr></table>").repeated(60)});
        out.push_back({"200 nested quotes", QStringLiteral(">").repeated(200) + " дно"});
        QString bullets;
        for (int i = 0; i < 200; ++i)
            bullets += QStringLiteral(" ").repeated(2 * i) + QStringLiteral("- уровень ") +
                       QString::number(i) + QLatin1Char('\n');
        out.push_back({"200 nested lists", bullets});
        out.push_back({"200 quotes and lists in turn",
                       QStringLiteral("> - ").repeated(200) + QStringLiteral("дно")});
        QString table = QStringLiteral("| № | a | b |\n|---|---|---|\n");
        for (int i = 0; i < 1000; ++i)
            table += QStringLiteral("| %1 | x | y |\n").arg(i);
        out.push_back({"1000-row table", table});
        for (int i = 1000; i < 5000; ++i)
            table += QStringLiteral("| %1 | x | y |\n").arg(i);
        out.push_back({"5000-row table", table});
        QString items;
        for (int i = 0; i < 10000; ++i)
            items += QStringLiteral("- пункт %1\n").arg(i);
        out.push_back({"10000-item list", items});
        out.push_back({"100000-character line", QStringLiteral("0123456789").repeated(10000)});
        return out;
    }();
    return answers;
}

// The GUI thread's CPU time so far, in milliseconds.
double guiCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QelChatMessageWidget* lastMessage(QelChatScreen* screen) {
    QelMessageColumn* column = screen->messageColumn();
    return qobject_cast<QelChatMessageWidget*>(column->itemAt(column->count() - 1));
}

// The end of a stream that brought an answer of range(0) characters: the GUI thread's work
// until the rendered answer stands in the list, laid out and painted. Its layout is done on a
// worker thread meanwhile; the wait for it is not the GUI thread's work.
void answerAtTheEndOfItsStream(benchmark::State& state) {
    Chat chat;
    const QString answer = answerOf(int(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A text of its own each round: nothing measured before can be reused.
        chat.startAnswer(QString::number(round++) + answer.left(answer.size() - 6));
        state.ResumeTiming();
        const double before = guiCpuMs();

        chat.backend->finish();
        waitUntil([&] {
            QelChatMessageWidget* last = lastMessage(chat.screen);
            return last && last->markdownView();
        });
        chat.window->repaint(); // layout and paint of what is in view
        state.SetIterationTime((guiCpuMs() - before) / 1e3);
    }
}

// The same answer shown from the conversation (as on scrolling back to it or opening a saved
// chat): measured by the list, rendered and painted, all on the GUI thread.
void answerFromTheConversation(benchmark::State& state) {
    Chat chat({QelChatMessage(QelChatRole::user, QStringLiteral("вопрос"), true)});
    QelMessageColumn* column = chat.screen->messageColumn();
    const QString answer = answerOf(int(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        chat.screen->addMessages(
            {QelChatMessage(QelChatRole::bot, answer.left(answer.size() - (round++ % 7)), true)});
        chat.window->repaint();
        state.PauseTiming();
        waitUntil([&] { return !chat.screen->isScrolling(); });
        if (!lastMessage(chat.screen) || !lastMessage(chat.screen)->markdownView()) {
            std::fprintf(stderr, "bench_markdown_answer: the answer has no view\n");
            std::exit(1);
        }
        column->itemAt(column->count() - 1)
            ->findChild<QToolButton*>(QStringLiteral("qelDeleteMessage"))
            ->click();
        settle();
        state.ResumeTiming();
    }
}

// A hostile answer (hostileAnswers()[range(0)]) shown from the conversation: measured by the
// list, rendered and painted, all on the GUI thread.
void hostileAnswerFromTheConversation(benchmark::State& state) {
    Chat chat({QelChatMessage(QelChatRole::user, QStringLiteral("вопрос"), true)});
    QelMessageColumn* column = chat.screen->messageColumn();
    const QString answer = hostileAnswers().at(size_t(state.range(0))).text;
    int round = 0;
    for (auto _ : state) {
        // A text of its own each round: nothing measured before can be reused.
        const QString text = answer + QStringLiteral("\n\n") + QString::number(round++);
        const double before = guiCpuMs();
        chat.screen->addMessages({QelChatMessage(QelChatRole::bot, text, true)});
        chat.window->repaint();
        state.SetIterationTime((guiCpuMs() - before) / 1e3);
        state.PauseTiming();
        waitUntil([&] { return !chat.screen->isScrolling(); });
        column->itemAt(column->count() - 1)
            ->findChild<QToolButton*>(QStringLiteral("qelDeleteMessage"))
            ->click();
        settle();
        state.ResumeTiming();
    }
}

} // namespace

// Manual time: the GUI thread's CPU time, taken around the wait.
BENCHMARK(answerAtTheEndOfItsStream)
    ->Arg(50000)
    ->Iterations(10)
    ->Repetitions(3)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(answerFromTheConversation)
    ->Arg(50000)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(hostileAnswerFromTheConversation)
    ->DenseRange(0, 7)
    ->Iterations(3)
    ->Repetitions(3)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    BenchApp app(argc, argv, "bench_markdown_answer");
    benchmark::Initialize(&argc, argv);
    MedianCollector collector({"answerAtTheEndOfItsStream", "hostileAnswerFromTheConversation"});
    benchmark::RunSpecifiedBenchmarks(&collector);
    const auto figure = [&](const char* name) {
        const auto it = collector.seconds.find(name);
        return it == collector.seconds.end() ? -1.0 : it->second; // unit: milliseconds
    };
    const double streamed = figure("answerAtTheEndOfItsStream/50000");
    const double shown = figure("answerFromTheConversation/50000");
    std::printf("RESULT a finished answer of 50000 characters at the end of its stream, GUI "
                "thread ms: %.2f (goal <= 16.7)\n",
                streamed);
    std::printf("RESULT the same answer shown from the conversation, GUI thread ms: %.2f; "
                "ratio to the end of a stream: %.1f\n",
                shown, streamed > 0 ? shown / streamed : -1.0);
    // Each shown within a second of the GUI thread, however it is built.
    for (size_t i = 0; i < hostileAnswers().size(); ++i) {
        const double hostile =
            figure(("hostileAnswerFromTheConversation/" + std::to_string(i)).c_str());
        std::printf("RESULT %s shown from the conversation, GUI thread ms: %.2f (goal <= 1000); "
                    "ratio to the 50000-character answer: %.2f\n",
                    hostileAnswers()[i].name, hostile, shown > 0 ? hostile / shown : -1.0);
    }
    benchmark::Shutdown();
    return 0;
}
