/*
 * Formats a calendar date by letting ICU choose the locale's numeric pattern, and falls back to
 * the ISO form when ICU reports a failure.
 */
#include "qel_gpt_desktop/widgets/balance/qel_locale_date.h"

#include <QLocale>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

QString QelLocaleDate::yMd(QDate date, const QString& localeName) {
    const QString name = localeName.isEmpty() ? QLocale::system().name() : localeName;
    const icu::Locale locale(name.toLatin1().constData());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return date.toString(Qt::ISODate);
    const icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString("yMd"), status);
    // ICU calls do nothing once status holds a failure, so the check below covers the pattern
    // lookup as well.
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status))
        return date.toString(Qt::ISODate);
    // The date is already the one of the zone it was given in: format its midnight in UTC.
    format.setTimeZone(*icu::TimeZone::getGMT());
    // UDate counts milliseconds since 1970: 31 January 2025 is day 20119, which gives
    // 1738281600000.
    const UDate millis = double(QDate(1970, 1, 1).daysTo(date)) * 86400000.0;
    icu::UnicodeString out;
    format.format(millis, out);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(out.getBuffer()), out.length());
}
