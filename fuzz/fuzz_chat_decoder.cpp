#include "qel_open_ai/qel_gpt_api/qel_chat_decoder.h"

#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>

// Skipped frames are logged; the fuzzer's output stays readable without them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*=false"));
    return 0;
}

// Arbitrary bodies cut into arbitrary chunks: each leading byte gives the next chunk's length.
// The pipeline must report every problem through its error callback and never crash or hang.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t updates = 0, errors = 0;
    QelChatDecoder decoder(
        [&](const QelSdkChatUpdate& u) { updates += u.message().content().size() >= 0; },
        [&](const QelErrorPtr& e) { errors += e ? 1 : 0; });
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
    return updates + errors == size_t(-1) ? 1 : 0;
}
