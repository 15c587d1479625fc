#pragma once

#include <QDate>
#include <QString>

// Calendar dates in a locale's numeric year-month-day pattern ("yMd" through ICU's pattern
// generator): 31.01.2025 for Russian, 1/31/2025 for English (United States).
class QelLocaleDate {
public:
    // localeName as ICU reads it ("ru_RU", "en_US"); the system's locale when empty.
    static QString yMd(QDate date, const QString& localeName = {});
};
