#include "qel_open_ai/qel_gpt_api/qel_chat_decoder.h"
#include "qel_open_ai/sdk/qel_sdk_chat_update.h"

#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

QByteArray separator() {
    static const QByteArray text = QelJsonFixer::defaultSeparator();
    return text;
}

// What the full record reader makes of one frame: the parsed document read into the record,
// or nothing when either refuses it.
std::optional<QelSdkChatUpdate> recordOf(QByteArrayView frame) {
    try {
        return QelSdkChatUpdate::fromJson(QelJson::parse(frame.begin(), frame.end()));
    } catch (const QelError&) {
    } catch (const QelJson::exception&) {
    }
    return std::nullopt;
}

[[noreturn]] void disagree(QByteArrayView frame, const char* what) {
    std::fprintf(stderr, "The streaming reader and the record reader disagree (%s) on: %.*s\n",
                 what, int(frame.size()), frame.data());
    std::abort();
}

// One frame through the decoder, which reads it with its streaming reader and falls back to
// the record reader only to word a misfit: it must deliver the update the record reader
// builds, and nothing but an error (or nothing at all) when the record reader refuses.
void checkAgreement(QByteArrayView frame) {
    // Only what reaches the readers: one frame as the splitter hands it on, in valid UTF-8.
    if (frame.size() < 2 || frame.front() != '{' || frame.back() != '}' ||
        frame.indexOf(separator()) >= 0 || !frame.isValidUtf8())
        return;
    std::optional<QelSdkChatUpdate> delivered;
    int updates = 0;
    QelChatDecoder decoder([&](const QelSdkChatUpdate& u) { delivered = u, ++updates; },
                           [](const QelErrorPtr&) {});
    decoder.feed(frame.toByteArray() + separator());
    decoder.finish();
    const std::optional<QelSdkChatUpdate> record = recordOf(frame);
    if (updates > 1)
        disagree(frame, "one frame gave more than one update");
    if (delivered.has_value() != record.has_value())
        disagree(frame, delivered ? "only the streaming reader accepts it"
                                  : "only the record reader accepts it");
    if (delivered && !(*delivered == *record))
        disagree(frame, "the updates differ");
}

// Arbitrary bodies cut into arbitrary chunks: each leading byte gives the next chunk's length.
// The pipeline must report every problem through its error callback and never crash or hang.
void checkStream(const uint8_t* data, size_t size) {
    QelChatDecoder decoder([](const QelSdkChatUpdate&) {}, [](const QelErrorPtr&) {});
    size_t at = 0;
    bool readable = true;
    while (at < size && readable) {
        const size_t length = data[at++] % 97 + 1;
        const size_t take = length < size - at ? length : size - at;
        const auto* bytes = reinterpret_cast<const char*>(data + at);
        readable = decoder.feed(QByteArray(bytes, qsizetype(take)));
        at += take;
    }
    if (readable)
        decoder.finish();
}

} // namespace

// Skipped frames are logged; the fuzzer's output stays readable without them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*=false"));
    return 0;
}

// The input is read twice: as one frame whose two readings must agree, and as a chunked body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkAgreement(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    checkStream(data, size);
    return 0;
}
