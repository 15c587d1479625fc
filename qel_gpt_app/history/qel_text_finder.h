#pragma once

#include <QList>
#include <QString>

#include <utility>

// Finds a query in a text as the find bar and the search results do: case folded for Cyrillic
// and Latin alike, ё read as е, every character taken literally.
class QelTextFinder {
public:
    // (start, length) of every occurrence in `text`, in order and without overlaps, measured in
    // the original text. Empty for an empty or blank query.
    static QList<std::pair<int, int>> find(const QString& text, const QString& query);
};
