// Long conversations at flat cost. A conversation of 10,000 messages (100 of them answers of
// 20,000 characters of Markdown) against one of 10 whose last messages are the same: one step
// of the window's width, and opening it in a fresh chat screen to its first painted frame (GUI
// thread CPU time). Scrolling back onto an answer of 50,000 characters against one of 500, and
// sending a prompt of 1 MB against one of 1 KB: the longest stretch of GUI thread work (one
// turn of the event loop and a paint) until it is shown. Peak memory with the 10,000 messages
// open against the empty chat. Offscreen; medians of repetitions, each with its spread.
#include "bench/bench_chat.h"
#include "qel_gpt_app/widgets/qel_layout_cache.h"
#include "qel_gpt_app/widgets/qel_markdown_view.h"
#include "qel_gpt_app/widgets/qel_message_column.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <map>

namespace {

double guiCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

QString markdownOf(int length) {
    QString text;
    for (int part = 0; text.size() < length; ++part) {
        const QString n = QString::number(part);
        text +=
            QStringLiteral("## Раздел ") + n +
            QStringLiteral("\n\nОтвет объясняет **главное**"
                           " и *детали*, ссылается на "
                           "[документацию](https://"
                           "example.org/") +
            n + QStringLiteral(") и приводит `пример`. ") +
            QStringLiteral("Дальше идёт обычный текст абзаца, как пишет модель. ").repeated(3) +
            QStringLiteral("\n\n- первый пункт\n- второй пункт с **выделением**\n\n"
                           "| Параметр | Значение |\n|---|---|\n| size | 42 |\n\n"
                           "```cpp\nint compute") +
            n + QStringLiteral("(int v) {\n    return v * 2;\n}\n```\n\n");
    }
    return text.left(length);
}

// `count` messages; counted from the end they are the same whatever the count, so the view at
// the end shows the same. Every hundredth from the end (the second last first) is an answer of
// 20,000 characters of Markdown.
QList<QelChatMessage> conversation(int count, int seed = 0) {
    static const QString longAnswer = markdownOf(20000);
    const QString prompt = QStringLiteral("Объясни, пожалуйста, как работает эта часть кода и "
                                          "что в ней можно улучшить? ");
    QString answer;
    for (int i = 0; i < 4; ++i)
        answer += QStringLiteral("Этот фрагмент читает данные, проверяет их и передаёт дальше; "
                                 "его можно упростить, вынеся проверку в функцию. ");
    QList<QelChatMessage> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int k = count - 1 - i;
        const QString n = QString::number(k) + QLatin1Char('.') + QString::number(seed);
        if (k % 2 == 0)
            messages.append(QelChatMessage(QelChatRole::user, prompt + n, true));
        else if (k % 100 == 1)
            messages.append(
                QelChatMessage(QelChatRole::bot, n + QLatin1Char(' ') + longAnswer, true));
        else
            messages.append(QelChatMessage(QelChatRole::bot, answer + n, true));
    }
    return messages;
}

QelMarkdownView* textOf(QWidget* message) {
    return message ? message->findChild<QelMarkdownView*>(QStringLiteral("qelChatMessageText"))
                   : nullptr;
}

// Every message in view shows its text laid out at its width.
bool settledInView(const Chat& chat) {
    QelMessageColumn* column = chat.screen->messageColumn();
    if (!column->isVisible() || column->count() == 0)
        return true;
    const int bottom = chat.bar()->value() + column->parentWidget()->height();
    for (int i = std::max(0, column->topIndex()); i < column->count(); ++i) {
        if (column->itemTop(i) >= bottom)
            break;
        QelMarkdownView* text = textOf(column->itemAt(i));
        if (!text)
            continue; // the streamed answer
        if (text->isPending() || int(text->answer()->textWidth()) != text->width())
            return false;
    }
    return true;
}

// The GUI thread's work until `done`, one turn of the event loop and a paint at a time: the
// longest turn, and all of them together (milliseconds of CPU time).
struct Stretches {
    double longest = 0;
    double total = 0;
};
Stretches runUntil(QWidget* window, const std::function<void()>& start,
                   const std::function<bool()>& done) {
    Stretches out;
    double before = guiCpuMs();
    start();
    window->repaint();
    out.longest = out.total = guiCpuMs() - before;
    QDeadlineTimer deadline(120000);
    while (!done()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "bench_chat_history: timed out\n");
            std::exit(1);
        }
        QThread::msleep(1); // the worker threads' time, not this one's
        before = guiCpuMs();
        QApplication::processEvents();
        window->repaint();
        const double turn = guiCpuMs() - before;
        out.longest = std::max(out.longest, turn);
        out.total += turn;
    }
    return out;
}

// One step of the window's width (narrower, then back), with the conversation of range(0)
// messages open at its end: all the GUI thread does until the messages in view are laid out
// at the new width.
void widthStep(benchmark::State& state) {
    Chat chat(conversation(int(state.range(0))));
    waitUntil([&] { return settledInView(chat); });
    int step = 0;
    for (auto _ : state) {
        const int width = step++ % 2 ? 760 : 700;
        const Stretches work = runUntil(
            chat.window.get(), [&] { chat.window->resize(width, 700); },
            [&] { return settledInView(chat); });
        state.SetIterationTime(work.total / 1e3);
    }
}

// A conversation of range(0) messages put into a fresh chat screen: the GUI thread's work to
// its first painted frame.
void openConversation(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto chat = std::make_unique<Chat>();
        // Texts of their own each round: nothing laid out before is reused.
        const QList<QelChatMessage> messages = conversation(int(state.range(0)), round++);
        settle();
        state.ResumeTiming();
        const double before = guiCpuMs();
        chat->screen->addMessages(messages);
        chat->window->repaint();
        state.SetIterationTime((guiCpuMs() - before) / 1e3);
        state.PauseTiming();
        waitUntil([&] { return !chat->screen->isScrolling(); });
        chat.reset();
        settle();
        state.ResumeTiming();
    }
}

// Scrolling back onto an answer of range(0) characters, not shown before, from the end of the
// conversation: the longest turn of the GUI thread until it is shown laid out.
void scrollBackOntoAnAnswer(benchmark::State& state) {
    const QString answer = markdownOf(int(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<QelChatMessage> messages{
            QelChatMessage(QelChatRole::user, QStringLiteral("вопрос"), true),
            QelChatMessage(QelChatRole::bot, QString::number(round++) + answer, true)};
        messages += conversation(40, round);
        Chat chat(messages);
        waitUntil([&] {
            return settledInView(chat) && !textOf(chat.screen->messageColumn()->itemAt(1));
        });
        // Laid out on the way down and kept: dropped, so the answer is built anew.
        chat.screen->findChild<QelLayoutCache*>()->clear();
        state.ResumeTiming();
        const Stretches work = runUntil(
            chat.window.get(),
            [&] { chat.bar()->setValue(chat.screen->messageColumn()->itemTop(1)); },
            [&] {
                return textOf(chat.screen->messageColumn()->itemAt(1)) && settledInView(chat);
            });
        state.SetIterationTime(work.longest / 1e3);
    }
}

QString promptOf(int length) {
    QString text;
    for (int i = 0; text.size() < length; ++i)
        text += QStringLiteral("Строка %1 длинного запроса, вставленного целиком из файла.%2")
                    .arg(i)
                    .arg(i % 8 == 7 ? QStringLiteral("\n") : QStringLiteral(" "));
    return text.left(length);
}

// Sending a prompt of range(0) characters: the longest turn of the GUI thread until the
// request is out and the prompt is shown, laid out, in the conversation.
void sendPrompt(benchmark::State& state) {
    const QString prompt = promptOf(int(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Chat chat;
        chat.screen->controller()->setPlainText(QString::number(round++) + prompt);
        chat.window->repaint();
        settle();
        state.ResumeTiming();
        const Stretches work = runUntil(
            chat.window.get(), [&] { chat.screen->promptField()->sendButton()->click(); },
            [&] {
                QelMessageColumn* column = chat.screen->messageColumn();
                return chat.backend->answering() && column->count() > 0 &&
                       textOf(column->itemAt(0)) && settledInView(chat);
            });
        state.SetIterationTime(work.longest / 1e3);
        state.PauseTiming();
        chat.backend->finish();
        waitUntil([&] { return chat.screen->isReady(); });
        state.ResumeTiming();
    }
}

// Median and spread (smallest to largest repetition) of each benchmark, by "name/argument".
class Figures : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            if (run.run_type == Run::RT_Iteration)
                samples[key].push_back(run.GetAdjustedRealTime());
            else if (run.aggregate_name == "median")
                median[key] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::string of(const std::string& key) const {
        const auto s = samples.find(key);
        const auto m = median.find(key);
        if (s == samples.end() || m == median.end())
            return "missing";
        const auto [low, high] = std::minmax_element(s->second.begin(), s->second.end());
        char text[128];
        std::snprintf(text, sizeof text, "median %.2f ms, spread %.2f..%.2f", m->second, *low,
                      *high);
        return text;
    }
    double operator[](const std::string& key) const {
        const auto m = median.find(key);
        return m == median.end() ? -1 : m->second;
    }
    std::map<std::string, std::vector<double>> samples;
    std::map<std::string, double> median;
};

// Peak memory: the empty chat, then the 10,000 messages open and shown at their end. Run in a
// process of its own (peak memory only grows).
int memoryRun() {
    Chat chat;
    settle();
    QTest::qWait(200);
    const double empty = peakMiB();
    chat.screen->addMessages(conversation(10000));
    chat.window->repaint();
    waitUntil([&] { return !chat.screen->isScrolling() && settledInView(chat); });
    QTest::qWait(200);
    std::printf("MEMORY %.2f %.2f\n", empty, peakMiB());
    return 0;
}

} // namespace

BENCHMARK(widthStep)
    ->Arg(10)
    ->Arg(10000)
    ->Iterations(6)
    ->Repetitions(5)
    ->UseManualTime()
    ->ReportAggregatesOnly(false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(openConversation)
    ->Arg(10)
    ->Arg(10000)
    ->Iterations(3)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(scrollBackOntoAnAnswer)
    ->Arg(500)
    ->Arg(50000)
    ->Iterations(3)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(sendPrompt)
    ->Arg(1000)
    ->Arg(1000000)
    ->Iterations(2)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const bool memoryOnly = argc > 1 && std::string(argv[1]) == "--memory";
    BenchApp app(argc, argv, "bench_chat_history");
    if (memoryOnly)
        return memoryRun();
    // Three processes of their own for the memory figure.
    std::vector<double> memory;
    for (int run = 0; run < 3; ++run) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory")});
        child.waitForFinished(600000);
        const QList<QByteArray> words =
            child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
        if (words.size() == 3 && words[0] == "MEMORY")
            memory.push_back(words[2].toDouble() / words[1].toDouble());
    }
    benchmark::Initialize(&argc, argv);
    Figures figures;
    benchmark::RunSpecifiedBenchmarks(&figures);
    const auto ratio = [&](const std::string& a, const std::string& b) {
        return figures[b] > 0 ? figures[a] / figures[b] : -1.0;
    };
    std::printf("widthStep/10: %s; widthStep/10000: %s\n", figures.of("widthStep/10").c_str(),
                figures.of("widthStep/10000").c_str());
    std::printf("RESULT one width step, 10000 messages vs 10, GUI thread time: %.2f "
                "(goal <= 1.5)\n",
                ratio("widthStep/10000", "widthStep/10"));
    std::printf("openConversation/10: %s; openConversation/10000: %s\n",
                figures.of("openConversation/10").c_str(),
                figures.of("openConversation/10000").c_str());
    std::printf("RESULT opening a conversation of 10000 messages vs 10, GUI thread time to the "
                "first frame: %.2f (goal <= 1.5)\n",
                ratio("openConversation/10000", "openConversation/10"));
    std::printf("scrollBackOntoAnAnswer/500: %s; scrollBackOntoAnAnswer/50000: %s\n",
                figures.of("scrollBackOntoAnAnswer/500").c_str(),
                figures.of("scrollBackOntoAnAnswer/50000").c_str());
    std::printf("RESULT scrolling back onto a 50000-character answer vs 500, longest GUI thread "
                "stretch: %.2f (goal <= 2)\n",
                ratio("scrollBackOntoAnAnswer/50000", "scrollBackOntoAnAnswer/500"));
    std::printf("sendPrompt/1000: %s; sendPrompt/1000000: %s\n",
                figures.of("sendPrompt/1000").c_str(), figures.of("sendPrompt/1000000").c_str());
    std::printf("RESULT sending a 1 MB prompt vs 1 KB, longest GUI thread stretch: %.2f "
                "(goal <= 3)\n",
                ratio("sendPrompt/1000000", "sendPrompt/1000"));
    if (!memory.empty()) {
        std::vector<double> sorted = memory;
        std::sort(sorted.begin(), sorted.end());
        std::printf("RESULT peak memory with 10000 messages open vs the empty chat: %.2f "
                    "(goal <= 1.5; spread %.2f..%.2f over %zu processes)\n",
                    sorted[sorted.size() / 2], sorted.front(), sorted.back(), sorted.size());
    } else {
        std::printf("RESULT peak memory with 10000 messages open vs the empty chat: missing\n");
    }
    benchmark::Shutdown();
    return 0;
}
