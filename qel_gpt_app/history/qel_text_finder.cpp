/*
 * Searches a folded copy of the text for the equally folded query and turns each hit back into a
 * range of the original through the origins map.
 */
#include "qel_gpt_app/history/qel_text_finder.h"

#include "qel_gpt_app/history/qel_search_text.h"

QList<std::pair<int, int>> QelTextFinder::find(const QString& text, const QString& query) {
    QList<std::pair<int, int>> out;
    const QString wanted = QelSearchText::normalizedQuery(query);
    // An empty needle would match at the same place forever in the loop below.
    if (wanted.isEmpty() || text.isEmpty())
        return out;
    const QString needle = QelSearchText::folded(wanted);
    QList<int> origins;
    const QString haystack = QelSearchText::folded(text, &origins);
    for (qsizetype at = haystack.indexOf(needle); at >= 0;
         at = haystack.indexOf(needle, at + needle.size())) {
        const int start = origins[at];
        const int end = origins[at + needle.size()];
        out.append({start, end - start});
    }
    return out;
}
