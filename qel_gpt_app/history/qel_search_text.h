#pragma once

#include <QList>
#include <QString>

#include <utility>

// Text handling of the history search, shared by the index and the result excerpts. The index
// (SQLite FTS5, trigram tokenizer) folds case itself but not ё, so ё is written as е both in
// what is indexed and in the query; the excerpts are matched here on fully folded text.
class QelSearchText {
public:
    struct Excerpt {
        QString text;
        QList<std::pair<int, int>> matches; // (start, length) within text
    };

    // The query as it is looked for, by the store and in a conversation alike: the blanks
    // around what the user typed are not part of it.
    static QString normalizedQuery(const QString& typed) { return typed.trimmed(); }
    // Queries shorter than this (in characters) find titles only: the trigram index cannot
    // look for fewer.
    static constexpr int shortestMessageQuery = 3;
    // ё → е and Ё → Е, nothing else: what the index stores and what its queries look for.
    static QString withoutYo(QString text);
    // Case folded, ё read as е. With origins: for each code unit of the result the index of
    // the code unit of `text` it came from, followed by text.size().
    static QString folded(const QString& text, QList<int>* origins = nullptr);
    // The query as FTS5 looks for it in an index that keeps no positions: every trigram of it
    // (ё read as е), each a string of its own, all required. It finds a superset of the
    // messages that hold the query; the caller keeps those whose folded text contains it.
    static QString ftsTrigrams(const QString& query);
    static int characterCount(const QString& text);

    // About `width` characters of `text` around the first occurrence of `foldedQuery`, cut at
    // spaces where one is near, with every occurrence inside it; line breaks become spaces and
    // "…" marks a cut. No occurrence: the beginning of the text and no matches.
    static Excerpt excerpt(const QString& text, const QString& foldedQuery, int width = 100);
};
