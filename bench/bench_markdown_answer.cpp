// A finished answer of 50,000 characters of Markdown (headings, prose with emphasis and links,
// lists, tables and code blocks) shown in the chat: the list measures it, a view renders it,
// and the view is painted. The whole must fit in one frame at 60 Hz. Offscreen; GUI thread
// CPU time, median of three repetitions.
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_message_column.h"
#include "qel_gpt_app/widgets/qel_promt_field.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

QString answerOf(int length) {
    QString text;
    int part = 0;
    while (text.size() < length) {
        const QString n = QString::number(part++);
        text += QStringLiteral("## Раздел ") + n + QStringLiteral("\n\n");
        text += QStringLiteral("Ответ объясняет **главное** и *детали*, ссылается на "
                               "[документацию](https://example.org/doc/") +
                n + QStringLiteral(") и приводит `пример` в тексте. ").repeated(1) +
                QStringLiteral("Дальше идёт обычный текст абзаца, как пишет модель. ")
                    .repeated(3) +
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

void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

template <typename Condition> void waitUntil(Condition condition) {
    QDeadlineTimer deadline(180000);
    while (!condition()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "bench_markdown_answer: timed out waiting\n");
            std::exit(1);
        }
        QTest::qWait(1);
    }
    settle();
}

// Adds a finished answer of range(0) characters to the chat (as the end of a stream does):
// measured by the list, bound to a view, laid out and painted.
void finishedAnswer(benchmark::State& state) {
    auto window = std::make_unique<QWidget>();
    window->resize(900, 700);
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(
        new QelGptApp(QelService(QStringLiteral("bench"), QStringLiteral("http://127.0.0.1:9"))));
    window->show();
    QelChatScreen* screen = nullptr;
    waitUntil([&] {
        return (screen = window->findChild<QelChatScreen*>()) && screen->isLoaded() &&
               screen->promptField();
    });
    screen->addMessages({QelChatMessage(QelChatRole::user, QStringLiteral("вопрос"), true)});
    waitUntil([&] { return !screen->isScrolling(); });
    QelMessageColumn* column = screen->messageColumn();
    const QString answer = answerOf(int(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        // A text of its own each round: nothing measured before can be reused.
        screen->addMessages({QelChatMessage(QelChatRole::bot,
                                            answer.left(answer.size() - (round++ % 7)), true)});
        window->repaint(); // layout and paint of what is in view
        state.PauseTiming();
        waitUntil([&] { return !screen->isScrolling(); });
        if (!qobject_cast<QelChatMessageWidget*>(column->itemAt(column->count() - 1))) {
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

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                seconds[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace

BENCHMARK(finishedAnswer)
    ->Arg(50000)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*=false"));
    QelTheme::apply();
    QelCatalogue::instance().init(QelPaths::assetRoot());

    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const auto it = collector.seconds.find("finishedAnswer/50000");
    const double ms = it == collector.seconds.end() ? -1.0 : it->second; // unit: milliseconds
    std::printf("RESULT rendering a finished answer of 50000 characters, ms: %.2f "
                "(goal <= 16.7)\n",
                ms);
    benchmark::Shutdown();
    return 0;
}
