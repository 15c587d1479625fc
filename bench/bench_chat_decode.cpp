// Decoding of a streamed chat answer: the whole pipeline (UTF-8, frames, updates) against
// parsing the same frames with nlohmann alone, and one long frame in tiny chunks against the
// same frame in one chunk (the carried text must not be re-scanned per chunk), once of prose
// and once of code, whose many "}" must not make a chunk ending in one re-parse the frame.
#include "qel_open_ai/qel_gpt_api/qel_chat_decoder.h"
#include "qel_open_ai/utils/qel_json_fixer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Taken from QelJsonFixer, so a change of the separator there reaches the streams built here.
const std::string kSeparator = QelJsonFixer::defaultSeparator().toStdString();

// The content goes between the quotes as it stands, so the caller must pass text already escaped
// for a JSON string, as codeFrame does. The separator is not included; callers add it where the
// frames are joined.
std::string frameOf(const std::string& content, const char* mode) {
    return R"({"message":{"role":"assistant","content":")" + content +
           R"(","type":"ok"},"mode":")" + mode + R"("})";
}

// The same traffic in two shapes: frames without separators for the bare parser, and chunks of the
// joined text, separators included, for the decoder. The byte count is that of the joined text.
struct Stream {
    std::vector<std::string> frames;
    std::vector<QByteArray> chunks;
    size_t bytes = 0;
};

// Frames of 20..200 bytes of Russian text, cut into chunks of 1..4 KiB.
const Stream& realistic() {
    // Built on the first call, which both benchmarks make before their timed loop.
    static const Stream stream = [] {
        Stream s;
        std::mt19937 rng(7);
        const std::string words[] = {"ответ ", "модели ", "приходит ", "по ", "частям ",
                                     "и ", "складывается ", "в ", "текст. ", "Hello, "};
        std::string body;
        for (int i = 0; i < 20000; ++i) {
            std::string content;
            // Counted in UTF-8 bytes, 20 to 159; the last word may pass the mark, so the longest
            // content is 158 + 25 = 183 bytes.
            const size_t want = 20 + rng() % 140;
            while (content.size() < want)
                content += words[rng() % std::size(words)];
            // Frames 49, 99 and so on replace the answer, 400 of the 20,000; the rest add to it.
            s.frames.push_back(frameOf(content, i % 50 == 49 ? "replace" : "append"));
            body += s.frames.back() + kSeparator;
        }
        // Cuts fall on any byte, so a chunk may end inside a two-byte Cyrillic letter, a frame or
        // a separator, and the decoder has to carry the rest over. The last chunk is what remains.
        for (size_t at = 0; at < body.size();) {
            const size_t size = std::min<size_t>(1024 + rng() % 3072, body.size() - at);
            s.chunks.push_back(QByteArray::fromStdString(body.substr(at, size)));
            at += size;
        }
        s.bytes = body.size();
        return s;
    }();
    return stream;
}

const QByteArray& bigFrame() {
    static const QByteArray frame = [] {
        std::string content;
        // The phrase is 52 bytes, so the loop stops after 20,165 of them, at 1,048,580 bytes.
        while (content.size() < (1 << 20))
            content += "длинный ответ одной строкой ";
        return QByteArray::fromStdString(frameOf(content, "append") + kSeparator);
    }();
    return frame;
}

// A code answer settled by a final replace: JSON-escaped lines full of braces. The line is
// 47 bytes long, so 16-byte chunks end on every byte of it, "}" included.
const QByteArray& codeFrame() {
    static const QByteArray frame = [] {
        std::string content;
        // In the raw string the backslashes stay, so JSON reads an escaped quote and newline. 47
        // and 16 share no factor: the place of the cut within a line repeats only after 47 chunks.
        while (content.size() < (1 << 20))
            content += R"(    if (map[\"k\"]) { run({a: 12}, [] { }); }\n)";
        return QByteArray::fromStdString(frameOf(content, "replace") + kSeparator);
    }();
    return frame;
}

// The size must be above zero, or the loop would not advance. A size beyond the frame's gives one
// chunk holding all of it.
std::vector<QByteArray> chunksOf(const QByteArray& frame, qsizetype size) {
    std::vector<QByteArray> chunks;
    for (qsizetype at = 0; at < frame.size(); at += size)
        chunks.push_back(frame.mid(at, size));
    return chunks;
}

// A fresh decoder for each call, so no text is carried from one iteration to the next. The
// returned count gives the caller a result to keep alive.
size_t decode(const std::vector<QByteArray>& chunks) {
    size_t updates = 0;
    QelChatDecoder decoder([&](const QelSdkChatUpdate&) { ++updates; },
                           [](const QelErrorPtr& e) { std::fprintf(stderr, "%s\n", e->what()); });
    for (const QByteArray& chunk : chunks)
        decoder.feed(chunk);
    decoder.finish();
    return updates;
}

void pipeline(benchmark::State& state) {
    const Stream& s = realistic();
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(s.chunks));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

// One iteration parses the whole stream, as one of pipeline does, so their times compare directly.
void nlohmannOnly(benchmark::State& state) {
    const Stream& s = realistic();
    for (auto _ : state)
        for (const std::string& frame : s.frames)
            benchmark::DoNotOptimize(QelJson::parse(frame));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

void bigFrameInChunks(benchmark::State& state) {
    // Cut before the timed loop, so the copying is not measured.
    const std::vector<QByteArray> chunks = chunksOf(bigFrame(), state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(chunks));
}

void codeFrameInChunks(benchmark::State& state) {
    const std::vector<QByteArray> chunks = chunksOf(codeFrame(), state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(chunks));
}

class Collector : public benchmark::ConsoleReporter {
public:
    // Aggregates are skipped; when a benchmark is repeated, its last repetition stays in the map.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace

BENCHMARK(pipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmannOnly)->Unit(benchmark::kMillisecond);
// 1 << 21 is larger than the whole frame, so it means one chunk. It shows up in the run's name as
// 2097152, the key main looks up.
BENCHMARK(bigFrameInChunks)->Arg(16)->Arg(1 << 21)->Unit(benchmark::kMillisecond);
BENCHMARK(codeFrameInChunks)->Arg(16)->Arg(1 << 21)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    auto& t = collector.seconds;
    // A filter on the command line can leave a benchmark out; count is asked first because
    // operator[] would add a zero. Times are divided upside down to give throughput: 40 ms against
    // 50 ms is 0.80.
    if (t.count("pipeline") && t.count("nlohmannOnly"))
        std::printf("RESULT pipeline throughput vs nlohmann alone: %.2f (goal >= 0.8)\n",
                    t["nlohmannOnly"] / t["pipeline"]);
    const std::string tiny = "bigFrameInChunks/16", whole = "bigFrameInChunks/2097152";
    if (t.count(tiny) && t.count(whole))
        std::printf("RESULT 1 MiB frame in 16-byte chunks vs one chunk: %.2f (goal <= 2)\n",
                    t[tiny] / t[whole]);
    const std::string codeTiny = "codeFrameInChunks/16", codeWhole = "codeFrameInChunks/2097152";
    if (t.count(codeTiny) && t.count(codeWhole))
        std::printf(
            "RESULT 1 MiB code-like frame in 16-byte chunks vs one chunk: %.2f (goal <= 2)\n",
            t[codeTiny] / t[codeWhole]);
    benchmark::Shutdown();
    return 0;
}
