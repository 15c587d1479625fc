/*
 * Feeds arbitrary bytes to the date-time parser and, when they parse, also runs the formatting and
 * date extraction on the result.
 */
#include "qel_app_utils/utils/date_time.h"
#include "qel_app_utils/utils/qel_error.h"

#include <cstddef>
#include <cstdint>

// Every input either parses or throws our error type.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Invalid UTF-8 becomes replacement characters.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QelDateTime dt = QelDateTime::parse(text);
        (void)dt.toIsoText();
        (void)dt.date();
    } catch (const QelError&) {
    }
    return 0;
}
