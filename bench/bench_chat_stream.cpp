// The chat screen at any length: one streamed piece through the screen's own path (bytes from
// the socket -> decoder -> update -> layout -> paint -> scroll to the end) must cost the same
// for a short and a long answer of every kind of text and in a short and a long conversation;
// appending a message and scrolling by one screen must not depend on the conversation's
// length. Offscreen; each figure is a ratio of two costs measured in the same run. Costs are
// the GUI thread's CPU time: the waits for the frame and the scroll delay are not work.
#include "bench/bench_chat.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"
#include "qel_gpt_app/screens/qel_gpt_app.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_message_column.h"
#include "qel_gpt_app/widgets/qel_promt_field.h"
#include "qel_gpt_app/widgets/qel_stream_text.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

enum Kind { prose, noSpaces, code, rightToLeft };
const char* const kKindNames[] = {"prose", "no spaces", "code", "right-to-left"};

// Text of one kind, endless: the answer and the pieces that follow it are cut from it.
QString textOf(Kind kind, int length, int offset = 0) {
    QString text;
    const int need = offset + length;
    switch (kind) {
    case prose: {
        const QString sentence = QStringLiteral("Ответ приходит по частям и растёт на глазах. ");
        while (text.size() < need)
            text += sentence; // one paragraph, as answers often are
        break;
    }
    case noSpaces: {
        const QString alphabet =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
        quint32 state = 7;
        while (text.size() < need) {
            state = state * 1664525u + 1013904223u;
            text += alphabet.at(int((state >> 16) % 64));
        }
        break;
    }
    case code: {
        int line = 0;
        while (text.size() < need) {
            QString row = QStringLiteral("    auto result%1 = compute(values[%1], options.scale "
                                         "* factor, \"label %1\");")
                              .arg(line++);
            while (row.size() < 200)
                row += QStringLiteral(" // keep going");
            text += row.left(200) + QLatin1Char('\n');
        }
        break;
    }
    case rightToLeft: {
        const QString sentence =
            QStringLiteral("هذا نص عربي طويل يصل على أجزاء ويكبر أمام القارئ. ");
        while (text.size() < need)
            text += sentence;
        break;
    }
    }
    return text.mid(offset, length);
}

QList<QelChatMessage> conversation(int count) {
    QList<QelChatMessage> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i)
        messages.append(QelChatMessage(i % 2 ? QelChatRole::bot : QelChatRole::user,
                                       textOf(prose, 60 + (i * 37) % 300, i % 40), true));
    return messages;
}

// One streamed piece of `kind` into an answer of range(1) characters, in a conversation of
// range(2) messages.
void streamPiece(benchmark::State& state) {
    const auto kind = Kind(state.range(0));
    Chat chat(conversation(int(state.range(2))));
    const int length = int(state.range(1));
    QelStreamText* text = chat.startAnswer(textOf(kind, length));
    int offset = length;
    for (auto _ : state) {
        const QString piece = textOf(kind, 20, offset);
        offset += piece.size();
        chat.backend->send(qelChatPiece(piece));
        waitUntil([&] {
            return chat.screen->streamedText().size() == offset && !text->hasPendingText() &&
                   !chat.screen->isScrolling();
        });
    }
    state.SetLabel(kKindNames[kind]);
}

// Appends one message to a conversation of the given length.
void appendMessage(benchmark::State& state) {
    Chat chat(conversation(int(state.range(0))));
    QelMessageColumn* column = chat.screen->messageColumn();
    const QelChatMessage message(QelChatRole::bot, textOf(prose, 300), true);
    for (auto _ : state) {
        chat.screen->addMessages({message});
        settle(); // layout and paint
        state.PauseTiming();
        waitUntil([&] { return !chat.screen->isScrolling(); });
        column->itemAt(column->count() - 1)->findChild<QToolButton*>("qelDeleteMessage")->click();
        settle();
        state.ResumeTiming();
    }
}

// Scrolls by one screen, down and up in turn, at the end of the conversation.
void scrollScreen(benchmark::State& state) {
    Chat chat(conversation(int(state.range(0))));
    QScrollBar* bar = chat.bar();
    const int end = bar->maximum();
    const int step = std::min(bar->pageStep(), end);
    bool up = true;
    for (auto _ : state) {
        bar->setValue(up ? end - step : end);
        settle(); // the widgets that come into view, layout and paint
        up = !up;
    }
    state.counters["widgets"] = chat.screen->messageColumn()->widgetCount();
}

} // namespace

BENCHMARK(streamPiece)
    ->ArgsProduct({{prose, noSpaces, code, rightToLeft}, {100, 50000}, {10}})
    ->Args({prose, 100, 1000})
    ->Iterations(30)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(appendMessage)
    ->Arg(10)
    ->Arg(10000)
    ->Iterations(30)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(scrollScreen)
    ->Arg(10)
    ->Arg(10000)
    ->Iterations(200)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    BenchApp app(argc, argv, "bench_chat_stream");
    benchmark::Initialize(&argc, argv);
    MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    auto& t = collector.seconds;
    auto ratio = [&](const std::string& a, const std::string& b) {
        return t.count(a) && t.count(b) ? t[a] / t[b] : -1.0;
    };
    for (int kind = prose; kind <= rightToLeft; ++kind) {
        const std::string k = std::to_string(kind);
        std::printf("RESULT streamed piece at 50000 vs 100 characters, %s: %.2f (goal <= 1.5)\n",
                    kKindNames[kind],
                    ratio("streamPiece/" + k + "/50000/10", "streamPiece/" + k + "/100/10"));
    }
    std::printf("RESULT streamed piece with 1000 vs 10 messages: %.2f (goal <= 1.3)\n",
                ratio("streamPiece/0/100/1000", "streamPiece/0/100/10"));
    std::printf("RESULT append to 10000 vs 10 messages: %.2f (goal <= 1.5)\n",
                ratio("appendMessage/10000", "appendMessage/10"));
    std::printf("RESULT scroll by one screen with 10000 vs 10 messages: %.2f (goal <= 1.5)\n",
                ratio("scrollScreen/10000", "scrollScreen/10"));
    benchmark::Shutdown();
    return 0;
}
