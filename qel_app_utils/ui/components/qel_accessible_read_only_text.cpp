/*
 * Answers text questions from readableText() as one unselected run of plain text.
 */
#include "qel_app_utils/ui/components/qel_accessible_read_only_text.h"

#include <algorithm>

void QelAccessibleReadOnlyText::selection(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = 0;
}

QString QelAccessibleReadOnlyText::text(int startOffset, int endOffset) const {
    const QString all = readableText();
    const int start = std::clamp(startOffset, 0, int(all.size()));
    // A negative end means the end of the text, and an end before the start gives nothing: in
    // "hello", (2, -1) is "llo" and (4, 2) is empty.
    const int end =
        endOffset < 0 ? int(all.size()) : std::clamp(endOffset, start, int(all.size()));
    return all.mid(start, end - start);
}

QString QelAccessibleReadOnlyText::attributes(int offset, int* startOffset, int* endOffset) const {
    // One run without attributes of its own.
    *startOffset = 0;
    *endOffset = characterCount();
    Q_UNUSED(offset)
    return {};
}
