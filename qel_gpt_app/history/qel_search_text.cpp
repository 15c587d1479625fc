/*
 * Prepares text for searching and cuts excerpts out of it, in static functions that share no
 * state. withoutYo() swaps letters one for one and keeps the case, and ftsTrigrams() builds its
 * query on the result. folded() also removes case and can return a map from folded positions back
 * to the original ones. excerpt() searches the folded copy and cuts the original through that map,
 * so its query must already have gone through folded().
 */
#include "qel_gpt_app/history/qel_search_text.h"

namespace {

constexpr char16_t kYo = u'ё';
constexpr char16_t kCapitalYo = u'Ё';
constexpr char16_t kIe = u'е';
constexpr char16_t kCapitalIe = u'Е';
constexpr char16_t kEllipsis = u'…';
// How far a cut may move to land on a space.
constexpr int kWordReach = 16;

bool isSpace(QChar c) {
    return c.isSpace();
}

} // namespace

QString QelSearchText::withoutYo(QString text) {
    for (QChar& c : text) {
        if (c == kYo)
            c = QChar(kIe);
        else if (c == kCapitalYo)
            c = QChar(kCapitalIe);
    }
    return text;
}

QString QelSearchText::folded(const QString& text, QList<int>* origins) {
    QString out;
    out.reserve(text.size());
    if (origins) {
        origins->clear();
        origins->reserve(text.size() + 1);
    }
    const qsizetype size = text.size();
    // A surrogate pair is folded as one character; a lone surrogate goes through as a single unit.
    for (qsizetype i = 0; i < size;) {
        char32_t code = text.at(i).unicode();
        int units = 1;
        if (QChar::isHighSurrogate(code) && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        // Folding turns Ё into ё first, so the one test for ё covers both cases.
        code = QChar::toCaseFolded(code);
        if (code == kYo)
            code = kIe;
        const qsizetype before = out.size();
        if (QChar::requiresSurrogates(code)) {
            out.append(QChar(QChar::highSurrogate(code)));
            out.append(QChar(QChar::lowSurrogate(code)));
        } else {
            out.append(QChar(char16_t(code)));
        }
        if (origins)
            for (qsizetype k = before; k < out.size(); ++k)
                origins->append(int(i));
        i += units;
    }
    // The closing entry lets a match that stops at the end of the text look up its end: "Ёж" gives
    // the origins 0, 1, 2.
    if (origins)
        origins->append(int(size));
    return out;
}

QString QelSearchText::ftsTrigrams(const QString& query) {
    // The tokenizer's trigrams are of characters, not UTF-16 units.
    const QString text = withoutYo(query);
    // Where each character starts, plus the end of the text: "мир!" gives 0 to 4, hence the
    // trigrams "мир" and "ир!". Under three characters none fits and the result is empty.
    QList<qsizetype> starts;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!text.at(i).isLowSurrogate())
            starts.append(i);
    starts.append(text.size());
    QStringList trigrams;
    for (qsizetype k = 0; k + 3 < starts.size(); ++k) {
        QString trigram = text.mid(starts[k], starts[k + 3] - starts[k]);
        // Inside an FTS5 string a quote is written twice; the outer quotes keep operators and
        // punctuation from being read as query syntax.
        trigram.replace(QLatin1Char('"'), QLatin1String("\"\""));
        trigram = QLatin1Char('"') + trigram + QLatin1Char('"');
        if (!trigrams.contains(trigram))
            trigrams.append(trigram);
    }
    return trigrams.join(QStringLiteral(" AND "));
}

int QelSearchText::characterCount(const QString& text) {
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!text.at(i).isLowSurrogate())
            ++count;
    return count;
}

QelSearchText::Excerpt QelSearchText::excerpt(const QString& text, const QString& foldedQuery,
                                              int width) {
    QList<int> origins;
    const QString haystack = folded(text, &origins);
    // An empty query counts as no occurrence: indexOf would find it at 0, and the loop over the
    // matches below would never move on.
    const qsizetype first = foldedQuery.isEmpty() ? -1 : haystack.indexOf(foldedQuery);
    const int size = int(text.size());

    int start = 0;
    int end = qMin(size, width);
    if (first >= 0) {
        const int matchStart = origins.at(first);
        const int matchEnd = origins.at(first + foldedQuery.size());
        // What the match leaves of the width is split around it: a match at 200 to 210 in a text
        // of 500 leaves 90, so the window is 155 to 255. A match longer than the width leaves 0
        // and is still kept whole.
        const int room = qMax(0, width - (matchEnd - matchStart));
        start = qMax(0, matchStart - room / 2);
        end = qMin(size, qMax(matchEnd, start + width));
        if (end == size)
            start = qMax(0, qMin(start, matchEnd - width));
        // Move the cuts onto spaces near them, never into the match.
        if (start > 0) {
            for (int i = start; i < qMin(matchStart, start + kWordReach); ++i)
                if (isSpace(text.at(i))) {
                    start = i + 1;
                    break;
                }
        }
        if (end < size) {
            for (int i = end; i > qMax(matchEnd, end - kWordReach); --i)
                if (isSpace(text.at(i - 1))) {
                    end = i - 1;
                    break;
                }
        }
    } else if (end < size) {
        for (int i = end; i > end - kWordReach && i > 0; --i)
            if (isSpace(text.at(i - 1))) {
                end = i - 1;
                break;
            }
    }
    // Never split a surrogate pair.
    if (start > 0 && start < size && text.at(start).isLowSurrogate())
        ++start;
    if (end > 0 && end < size && text.at(end).isLowSurrogate())
        --end;

    Excerpt result;
    const bool cutBefore = start > 0;
    if (cutBefore)
        result.text.append(QChar(kEllipsis));
    QString middle = text.mid(start, end - start);
    // Replaced one for one, so the match positions worked out below stay right.
    for (QChar& c : middle)
        if (c == u'\n' || c == u'\r' || c == u'\t')
            c = QChar(u' ');
    result.text.append(middle);
    if (end < size)
        result.text.append(QChar(kEllipsis));

    if (first >= 0) {
        // From text to excerpt positions, counting the leading ellipsis: with start at 155, a
        // match at 200 lands at 46.
        const int shift = (cutBefore ? 1 : 0) - start;
        for (qsizetype at = first; at >= 0;
             at = haystack.indexOf(foldedQuery, at + foldedQuery.size())) {
            const int from = origins.at(at);
            const int to = origins.at(at + foldedQuery.size());
            // Occurrences come in ascending order, so none after this one can fit either.
            if (to > end)
                break;
            if (from >= start)
                result.matches.append({from + shift, to - from});
        }
    }
    return result;
}
