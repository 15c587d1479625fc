// Streaming into the chat screen: applying one streamed update must not depend on how long the
// answer or the conversation is, and appending a message must not re-lay out the ones before.
// Offscreen; each figure is a ratio of two costs measured in the same run.
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_message_column.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdio>
#include <map>
#include <memory>

namespace {

// An answer of about the given length, in paragraphs of about 400 characters as answers come.
QString answerOf(int length) {
    const QString sentence = QStringLiteral("Ответ приходит по частям и растёт на глазах. ");
    QString text;
    while (text.size() < length) {
        text += sentence;
        if (text.size() % 400 < sentence.size())
            text += QLatin1Char('\n');
    }
    return text.left(length);
}

QList<QelChatMessage> conversation(int count) {
    QList<QelChatMessage> messages;
    for (int i = 0; i < count; ++i)
        messages.append(QelChatMessage(i % 2 ? QelChatRole::bot : QelChatRole::user,
                                       answerOf(60 + (i * 37) % 300), true));
    return messages;
}

// Handles the events of a change and those they post in turn (a layout request posts the
// repaint of what it moved): the set-up leaves nothing for the timed part, and the timed part
// leaves nothing of its own for the next set-up.
void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// A chat screen under its holder in a window, with the given conversation.
struct Chat {
    std::unique_ptr<QWidget> window;
    QelChatScreen* screen = nullptr;

    explicit Chat(int messages) : window(std::make_unique<QWidget>()) {
        window->resize(900, 700);
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(new QelGptApp(QelService(QStringLiteral("bench"),
                                                   QStringLiteral("http://127.0.0.1:9"))));
        window->show();
        while (!(screen = window->findChild<QelChatScreen*>()) || !screen->isLoaded())
            QApplication::processEvents();
        screen->addMessages(conversation(messages));
        QApplication::processEvents();
    }
};

// Applies one streamed piece to an answer of answerLength characters, as the screen does.
void applyUpdate(benchmark::State& state) {
    Chat chat(int(state.range(1)));
    QelMessageColumn* column = chat.screen->messageColumn();
    auto* streamed =
        new QelChatMessageWidget(QelChatMessage(QelChatRole::bot, QString(), false), false);
    column->appendItem(streamed);
    const QString base = answerOf(int(state.range(0)));
    const QString piece = QStringLiteral("ещё несколько слов ");
    for (auto _ : state) {
        state.PauseTiming();
        streamed->replaceText(base);
        settle();
        state.ResumeTiming();
        streamed->appendText(piece);
        settle(); // layout and paint of what changed
    }
}

// Appends one message to a conversation of the given length.
void appendMessage(benchmark::State& state) {
    Chat chat(int(state.range(0)));
    QelMessageColumn* column = chat.screen->messageColumn();
    const QelChatMessage message(QelChatRole::bot, answerOf(300), true);
    for (auto _ : state) {
        chat.screen->addMessages({message});
        QApplication::processEvents();
        state.PauseTiming();
        column->removeItem(column->count() - 1);
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace

BENCHMARK(applyUpdate)->Args({100, 10})->Args({1000, 10})->Args({5000, 10})->Args({100, 1000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(appendMessage)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*=false"));
    QelTheme::apply();
    QelCatalogue::instance().init(QelPaths::assetRoot());

    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    auto& t = collector.seconds;
    auto ratio = [&](const char* a, const char* b) {
        return t.count(a) && t.count(b) ? t[a] / t[b] : -1.0;
    };
    std::printf("RESULT update at 5000 vs 100 characters: %.2f (goal <= 1.5)\n",
                ratio("applyUpdate/5000/10", "applyUpdate/100/10"));
    // Past one paragraph the cost stays flat: only the last paragraph is laid out again.
    std::printf("RESULT update at 5000 vs 1000 characters: %.2f (goal <= 1.5)\n",
                ratio("applyUpdate/5000/10", "applyUpdate/1000/10"));
    std::printf("RESULT update with 1000 vs 10 messages: %.2f (goal <= 2)\n",
                ratio("applyUpdate/100/1000", "applyUpdate/100/10"));
    std::printf("RESULT append to 1000 vs 10 messages: %.2f (goal <= 2)\n",
                ratio("appendMessage/1000", "appendMessage/10"));
    benchmark::Shutdown();
    return 0;
}
