/*
 * Turns calendar fields and ISO 8601 text into moments counted in microseconds since the epoch,
 * and turns moments back into text. Text without a zone is read as local time, and text with one
 * becomes UTC. Parsing checks the fields and hands them to one shared conversion, which applies
 * the range limit and sets the UTC flag. Going back, the moment is split into whole milliseconds,
 * which QDateTime can carry, and a microsecond rest that is added to the text separately.
 */
#include "qel_app_utils/utils/date_time.h"

#include "qel_app_utils/utils/qel_error.h"

#include <QRegularExpression>
#include <QTimeZone>

using namespace std::chrono;

namespace {

// Rounds down, where C++ division rounds towards zero. For -1 and 1000 the plain quotient 0 is
// corrected to -1, which leaves a rest of 999 instead of -1.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

[[noreturn]] void formatError(const QString& text) {
    throw QelFormatError(QStringLiteral("Invalid date format: %1").arg(text));
}

// Moments are kept within 100,000,000 days of the epoch either way (about ±273,790 years),
// far inside what microseconds in 64 bits can hold.
constexpr qint64 kMaxMillis = 8640000000000000LL;

QelDateTime fromFields(QDate date, int h, int m, int s, int micros, Qt::TimeSpec zone) {
    const QDateTime dt(date, QTime(h, m, s), zone);
    qint64 ms = dt.toMSecsSinceEpoch();
    if (!dt.isValid() && date.isValid() && zone == Qt::LocalTime) {
        // A wall-clock time skipped by a daylight-saving change: read it with the offset in
        // force before the change, which moves it forward by the skipped amount.
        const QDateTime before(date.addDays(-1), QTime(h, m, s), Qt::LocalTime);
        // The fields are read as if they were UTC, then the earlier offset is taken off. A skipped
        // 02:30 with +01:00 in force before the change gives 01:30 UTC, which shows as 03:30 once
        // the offset is +02:00.
        ms = QDateTime(date, QTime(h, m, s), Qt::UTC).toMSecsSinceEpoch()
             - qint64(before.offsetFromUtc()) * 1000;
    } else if (!dt.isValid()) {
        // Invalid fields get a value just past the limit, so the range check below throws for them
        // too.
        ms = kMaxMillis + 1;
    }
    // Checked before the multiplication: at the limit, ms * 1000 is 8.64e18, still below the
    // 64-bit maximum of about 9.22e18.
    if (ms > kMaxMillis || ms < -kMaxMillis)
        throw QelFormatError(QStringLiteral("Date-time out of range: %1")
                                 .arg(date.toString(Qt::ISODate)));
    const qint64 us = ms * 1000 + micros;
    return QelDateTime(QelDateTime::Micros(microseconds(us)), zone == Qt::UTC);
}

// ISO 8601 counts a year 0 (1 BC); QDate does not.
int isoYearToQDate(int year) { return year <= 0 ? year - 1 : year; }
// Inverse of the function above: QDate's -1 becomes 0 and -2 becomes -1.
int qDateYearToIso(int year) { return year < 0 ? year + 1 : year; }

QString yearText(int isoYear) {
    // Four digits for -9999..9999, else a sign and six digits.
    const int digits = isoYear >= -9999 && isoYear <= 9999 ? 4 : 6;
    // Padding works on the absolute value and the sign goes in front afterwards: -44 gives
    // "-0044", 12345 gives "+012345".
    QString text = QStringLiteral("%1").arg(qAbs(isoYear), digits, 10, QLatin1Char('0'));
    if (isoYear < 0)
        return QLatin1Char('-') + text;
    return digits == 6 ? QLatin1Char('+') + text : text;
}

} // namespace

QelDateTime QelDateTime::nowLocal() {
    const auto now = time_point_cast<microseconds>(system_clock::now());
    return QelDateTime(now, false);
}

QelDateTime QelDateTime::fromLocalFields(QDate date, int h, int m, int s, int micros) {
    return fromFields(date, h, m, s, micros, Qt::LocalTime);
}

QelDateTime QelDateTime::fromUtcFields(QDate date, int h, int m, int s, int micros) {
    return fromFields(date, h, m, s, micros, Qt::UTC);
}

QelDateTime QelDateTime::addMicros(qint64 us) const {
    return QelDateTime(_instant + microseconds(us), _utc);
}

QDateTime QelDateTime::toQDateTime() const {
    const qint64 ms = floorDiv(microsSinceEpoch(), 1000);
    return QDateTime::fromMSecsSinceEpoch(ms, _utc ? Qt::UTC : Qt::LocalTime);
}

QDate QelDateTime::date() const { return toQDateTime().date(); }

QString QelDateTime::toIsoText() const {
    const QDateTime dt = toQDateTime();
    // Rounding down keeps this rest within 0..999 before the epoch as well. One microsecond before
    // it, in UTC, is millisecond -1 plus 999, written 1969-12-31T23:59:59.999999.
    const qint64 us = microsSinceEpoch() - floorDiv(microsSinceEpoch(), 1000) * 1000;
    QString text = yearText(qDateYearToIso(dt.date().year()))
                   + dt.toString(QStringLiteral("-MM-ddTHH:mm:ss.zzz"));
    if (us != 0)
        text += QStringLiteral("%1").arg(us, 3, 10, QLatin1Char('0'));
    return text;
}

QelDateTime QelDateTime::parse(const QString& text) {
    // date [T|blank time [fraction]] [zone]; the zone only after a time.
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
        R"((?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    // The year group takes as many digits as it can and gives some back until month and day have
    // two each, so 20240115 splits into 2024, 01 and 15.
    const auto m = re.match(text);
    if (!m.hasMatch())
        formatError(text);

    bool ok = true;
    const int year = m.captured(1).toInt(&ok);
    const QDate date(isoYearToQDate(year), m.captured(2).toInt(), m.captured(3).toInt());
    if (!ok || !date.isValid())
        formatError(text);

    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    if (hour > 23 || minute > 59 || second > 59)
        formatError(text);
    // Fraction: microseconds from the first six digits, the rest ignored.
    int micros = 0;
    // Padding on the right keeps the place value: "5" becomes 500000, not 5.
    const QString frac = m.captured(7);
    if (!frac.isEmpty())
        micros = frac.left(6).leftJustified(6, QLatin1Char('0')).toInt();

    // A date without a time also ends here, as local midnight.
    if (m.captured(8).isEmpty())
        return fromLocalFields(date, hour, minute, second, micros);

    // The fields are first taken as UTC and the offset is then subtracted: 12:00+03:00 becomes
    // 09:00 UTC. With "Z" group 9 is empty and nothing is shifted.
    QelDateTime utc = fromUtcFields(date, hour, minute, second, micros);
    if (!m.captured(9).isEmpty()) {
        const int oh = m.captured(10).toInt();
        const int om = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
        if (oh > 23 || om > 59)
            formatError(text);
        const int sign = m.captured(9) == QLatin1String("-") ? -1 : 1;
        utc = utc.addSeconds(-sign * (oh * 3600 + om * 60));
        // The offset can carry a moment that passed the first range check over the limit, so it is
        // checked again.
        if (qAbs(utc.microsSinceEpoch() / 1000) > kMaxMillis)
            formatError(text);
    }
    return utc;
}
