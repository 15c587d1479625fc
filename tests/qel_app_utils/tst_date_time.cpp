/*
 * Checks how QelDateTime reads ISO 8601 style text, turns it into a microsecond instant and writes
 * it back. The process zone is set to Central European time before the first check, and the
 * expectations for local texts rest on that setting. Accepted and refused texts sit in tables, and
 * each table feeds the test function of the same name without the _data ending. Expected instants
 * come from Qt's own UTC arithmetic, so the parser is measured against an independent source.
 */
#include "qel_app_utils/utils/date_time.h"
#include "qel_app_utils/utils/qel_error.h"

#include <QTest>

#include <ctime>

namespace {

// Builds the expected instant without any local zone. QDateTime counts milliseconds, so the
// microseconds are added after scaling: 12:30:45 with us = 500000 gives the whole-second count
// times 1000 plus 500000.
qint64 utcMicros(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch() * 1000 + us;
}

} // namespace

class TestDateTime : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the other slots, so all of them see the same zone. In the
    // POSIX notation the sign is reversed: CET-1 means one hour ahead of UTC. Summer time starts
    // on the last Sunday of March and ends on the last Sunday of October at 03:00.
    void initTestCase() {
        // Central European time with its daylight-saving rule, so local and UTC differ.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        // Makes the C library read the changed TZ; without it, conversions could go on using the
        // zone of the machine.
        tzset();
    }

    void parses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<qint64>("micros"); // for local texts: the UTC reading of the fields
        // Shared by the rows that spell the same moment, or the same local fields, in different
        // ways.
        const qint64 noon = utcMicros(2025, 3, 1, 12);
        QTest::newRow("date") << "2025-03-01" << false << utcMicros(2025, 3, 1);
        QTest::newRow("date without dashes") << "20250301" << false << utcMicros(2025, 3, 1);
        QTest::newRow("T and hours") << "2025-03-01T12" << false << noon;
        QTest::newRow("blank and minutes") << "2025-03-01 12:00" << false << noon;
        QTest::newRow("compact time") << "20250301T120000" << false << noon;
        QTest::newRow("minutes without colon") << "2025-03-01T1230" << false
                                               << utcMicros(2025, 3, 1, 12, 30);
        QTest::newRow("seconds") << "2025-03-01T12:30:45" << false
                                 << utcMicros(2025, 3, 1, 12, 30, 45);
        QTest::newRow("fraction with point") << "2025-03-01T12:30:45.5" << false
                                             << utcMicros(2025, 3, 1, 12, 30, 45, 500000);
        QTest::newRow("fraction with comma") << "2025-03-01T12:30:45,123456" << false
                                             << utcMicros(2025, 3, 1, 12, 30, 45, 123456);
        // Digits after the sixth are cut, not rounded: .1234567 gives 123456, where rounding would
        // give 123457.
        QTest::newRow("fraction beyond micros") << "2025-03-01T12:30:45.1234567" << false
                                                << utcMicros(2025, 3, 1, 12, 30, 45, 123456);
        QTest::newRow("Z") << "2025-03-01T00:00:00Z" << true << utcMicros(2025, 3, 1);
        QTest::newRow("z") << "2025-03-01T12z" << true << noon;
        QTest::newRow("blank before Z") << "2025-03-01 12:00 Z" << true << noon;
        // An offset is subtracted to reach UTC: 15:00 at +03 is 12:00 UTC. A negative one
        // therefore adds, as in the row with 07:00 at -05:00, which is also 12:00.
        QTest::newRow("+hh") << "2025-03-01T15:00+03" << true << noon;
        QTest::newRow("+hhmm") << "2025-03-01T15:30+0330" << true << noon;
        QTest::newRow("+hh:mm") << "2025-03-01T15:30+03:30" << true << noon;
        QTest::newRow("-hh:mm") << "2025-03-01T07:00-05:00" << true << noon;
        QTest::newRow("blank before offset") << "2025-03-01T15:00 +03:00" << true << noon;
        // 01:00 minus two hours falls on the day before, and 2025 is no leap year, so the date
        // becomes February 28.
        QTest::newRow("offset across a day") << "2025-03-01T01:00+02" << true
                                             << utcMicros(2025, 2, 28, 23);
        QTest::newRow("six-digit year") << "+002025-03-01T12Z" << true << noon;
        QTest::newRow("signed four-digit year") << "+2025-03-01T12Z" << true << noon;
        // QDate has no year 0: its year -1 directly precedes year 1. ISO text does count a year 0,
        // so years before 1 shift by one, and ISO -000001 is QDate year -2.
        QTest::newRow("negative year") << "-000001-01-01T00:00:00Z" << true
                                       << QDateTime(QDate(-2, 1, 1), QTime(0, 0), Qt::UTC)
                                                  .toMSecsSinceEpoch() * 1000;
        // The same shift as above: ISO year 0 is QDate year -1.
        QTest::newRow("year zero") << "0000-01-01T00:00:00Z" << true
                                   << QDateTime(QDate(-1, 1, 1), QTime(0, 0), Qt::UTC)
                                              .toMSecsSinceEpoch() * 1000;
    }

    void parses() {
        QFETCH(QString, text);
        QFETCH(bool, utc);
        QFETCH(qint64, micros);
        const QelDateTime dt = QelDateTime::parse(text);
        QCOMPARE(dt.isUtc(), utc);
        // The fixed hour holds because the local rows all lie on March 1, before summer time
        // starts. For "2025-03-01T12" the table holds 12:00 UTC and the expected instant is 11:00
        // UTC. The difference is 3,600,000,000 microseconds, too large for a 32-bit int, hence the
        // qint64.
        if (utc) {
            QCOMPARE(dt.microsSinceEpoch(), micros);
        } else {
            // Local wall-clock time: one hour ahead of UTC in winter here.
            QCOMPARE(dt.microsSinceEpoch(), micros - qint64(3600) * 1000000);
        }
    }

    // A text without a zone is local and one with Z is UTC, though both name the same calendar
    // day. Local midnight is 23:00 UTC on February 28, yet date() must still answer March 1, so it
    // has to use the value's own zone.
    void localAndUtcMidnight() {
        const QelDateTime local = QelDateTime::parse(QStringLiteral("2025-03-01"));
        QVERIFY(!local.isUtc());
        // QDateTime equality compares instants, not zone kinds, which is why isUtc() is checked
        // separately.
        QCOMPARE(local.toQDateTime(), QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::LocalTime));
        QCOMPARE(local.date(), QDate(2025, 3, 1));
        const QelDateTime utc = QelDateTime::parse(QStringLiteral("2025-03-01T00:00:00Z"));
        QVERIFY(utc.isUtc());
        QCOMPARE(utc.date(), QDate(2025, 3, 1));
        QCOMPARE(utc.toQDateTime(), QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC));
        // Compared as instants: local midnight in CET is an hour before UTC midnight.
        QVERIFY(local < utc);
    }

    void skippedLocalTimeMovesForward() {
        // 02:30 does not exist on the last Sunday of March here; it reads as 03:30 summer time.
        const QelDateTime dt = QelDateTime::parse(QStringLiteral("2025-03-30T02:30"));
        // The missing time is read with the winter offset: 02:30 minus one hour is 01:30 UTC, and
        // the clock then shows 03:30 with the summer offset of two hours.
        QCOMPARE(dt.microsSinceEpoch(), utcMicros(2025, 3, 30, 1, 30));
    }

    // Each row breaks one rule of the accepted form, so a parser that grows more lenient fails on
    // a row that names the rule.
    void rejects_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("dotted date") << "01.03.2025";
        QTest::newRow("empty") << "";
        QTest::newRow("three-digit year") << "202-03-01";
        QTest::newRow("seven-digit year") << "2025000-03-01";
        // A zone mark is accepted only after a time of day, so a bare date is always local.
        QTest::newRow("zone without time") << "2025-03-01Z";
        QTest::newRow("offset without time") << "2025-03-01+03:00";
        // A fraction belongs to seconds; it is not read as a part of a minute.
        QTest::newRow("fraction without seconds") << "2025-03-01T12:30.5";
        QTest::newRow("month 13") << "2025-13-01";
        QTest::newRow("February 30") << "2025-02-30";
        QTest::newRow("hour 25") << "2025-03-01T25:00";
        QTest::newRow("minute 60") << "2025-03-01T12:60";
        QTest::newRow("offset hour 24") << "2025-03-01T12:00+24:00";
        QTest::newRow("single-digit hour") << "2025-03-01T1:00";
        QTest::newRow("trailing text") << "2025-03-01T12:00:00Z!";
        QTest::newRow("slash separators") << "2025/03/01";
        // The signed six-digit form itself is valid, as +002025 shows among the accepted texts;
        // here the size of the year is what gets refused.
        QTest::newRow("year beyond range") << "+999999-01-01T00:00:00Z";
        // These characters count as decimal digits in Unicode, so a check such as QChar::isDigit
        // would let them through. Only ASCII digits may pass.
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٢٠٢٥-03-01");
    }

    void rejects() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(QelFormatError, QelDateTime::parse(text));
    }

    // The written text carries no zone mark. It has three fraction digits when the microseconds
    // make whole milliseconds and six otherwise.
    void isoText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("iso");
        QTest::newRow("milliseconds") << "2025-03-01T12:30:45.123Z" << "2025-03-01T12:30:45.123";
        QTest::newRow("microseconds") << "2025-03-01T12:30:45.123456Z"
                                      << "2025-03-01T12:30:45.123456";
        QTest::newRow("whole seconds") << "2025-03-01 12:30" << "2025-03-01T12:30:00.000";
        // In July the local offset is two hours. The fields must come back as they were given,
        // without a shift to UTC.
        QTest::newRow("local stays local") << "2025-07-01T23:59:59.000001"
                                           << "2025-07-01T23:59:59.000001";
        QTest::newRow("six-digit year") << "+012345-01-02T03:04:05Z"
                                        << "+012345-01-02T03:04:05.000";
        QTest::newRow("year zero") << "0000-01-01T00:00:00Z" << "0000-01-01T00:00:00.000";
        // This instant is -1 microsecond. The split into seconds and fraction has to round down,
        // giving second 59 and fraction 999999; rounding toward zero would leave a negative
        // fraction.
        QTest::newRow("before the epoch") << "1969-12-31T23:59:59.999999Z"
                                          << "1969-12-31T23:59:59.999999";
    }

    void isoText() {
        QFETCH(QString, text);
        QFETCH(QString, iso);
        const QelDateTime dt = QelDateTime::parse(text);
        QCOMPARE(dt.toIsoText(), iso);
        // The text reads back as the same moment in the same zone kind.
        const QelDateTime back = QelDateTime::parse(dt.isUtc() ? iso + u'Z' : iso);
        // Since toIsoText drops the zone, the Z was put back above for UTC values; otherwise they
        // would be read as local and miss by the offset.
        QCOMPARE(back.microsSinceEpoch(), dt.microsSinceEpoch());
    }
};

QTEST_GUILESS_MAIN(TestDateTime)
#include "tst_date_time.moc"
