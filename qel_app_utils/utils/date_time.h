#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <compare>

// A moment with microsecond precision that remembers whether it was given in UTC or in the
// machine's local time (QDateTime keeps only milliseconds).
class QelDateTime {
public:
    using Micros = std::chrono::sys_time<std::chrono::microseconds>;

    QelDateTime() = default;
    QelDateTime(Micros instant, bool utc) : _instant(instant), _utc(utc) {}

    static QelDateTime nowLocal();
    static QelDateTime fromLocalFields(QDate date, int h, int m, int s, int micros);
    static QelDateTime fromUtcFields(QDate date, int h, int m, int s, int micros);

    // ISO 8601 as the backend reads it: a four-digit year; with a zone -> UTC, without -> local.
    // Anything else throws QelFormatError.
    static QelDateTime parse(const QString& text);

    Micros instant() const { return _instant; }
    bool isUtc() const { return _utc; }
    qint64 microsSinceEpoch() const { return _instant.time_since_epoch().count(); }

    QelDateTime addMicros(qint64 us) const;
    QelDateTime addSeconds(qint64 s) const { return addMicros(s * 1000000); }

    // Calendar date in the zone the moment is kept in.
    QDate date() const;
    // yyyy-MM-ddTHH:mm:ss.mmm, plus three microsecond digits when they are not zero; no zone.
    QString toIsoText() const;
    QDateTime toQDateTime() const;

    auto operator<=>(const QelDateTime& o) const { return _instant <=> o._instant; }
    bool operator==(const QelDateTime& o) const { return _instant == o._instant; }

private:
    Micros _instant{};
    bool _utc = false;
};
