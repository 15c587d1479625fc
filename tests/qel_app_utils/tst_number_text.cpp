/*
 * Checks the text QelNumberText gives for doubles and 64-bit integers. A double gets the shortest
 * digits that read back as the same value, always with a point in fixed notation, so 100 becomes
 * "100.0" and can't be taken for an integer. Very large and very small values switch to an
 * exponent. Each row's text is compared exactly, and finite doubles are also read back.
 */
#include "qel_app_utils/utils/number_text.h"

#include <QTest>

#include <cmath>
#include <limits>

class TestNumberText : public QObject {
    Q_OBJECT
private slots:
    void plainText_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.1") << 0.1 << "0.1";
        QTest::newRow("100") << 100.0 << "100.0";
        QTest::newRow("-5.25") << -5.25 << "-5.25";
        QTest::newRow("990.0") << 990.0 << "990.0";
        QTest::newRow("1234.5") << 1234.5 << "1234.5";
        QTest::newRow("0.002") << 0.002 << "0.002";
        // The sum is not the double nearest to 0.3, so all 17 digits are needed to tell the two
        // apart.
        QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("zero") << 0.0 << "0.0";
        // The sign of zero has to be checked in the text, because -0.0 == 0.0 holds for the
        // values.
        QTest::newRow("negative zero") << -0.0 << "-0.0";
        // Exponents start at 1e21; the next lower rows, such as 1e20, are still written in full.
        // No ".0" is added before the exponent.
        QTest::newRow("1e21") << 1e21 << "1e+21";
        QTest::newRow("1.5e21") << 1.5e21 << "1.5e+21";
        QTest::newRow("-1e21") << -1e21 << "-1e+21";
        QTest::newRow("largest fixed") << 123456789012345680000.0 << "123456789012345680000.0";
        QTest::newRow("1e20") << 1e20 << "100000000000000000000.0";
        // The lower limit of fixed notation: 1e-6 is still written out, while 1e-7 gets an
        // exponent.
        QTest::newRow("1e-6 fixed") << 1e-6 << "0.000001";
        QTest::newRow("1.5e-6 fixed") << 1.5e-6 << "0.0000015";
        QTest::newRow("1e-7") << 1e-7 << "1e-7";
        QTest::newRow("-2.5e-7") << -2.5e-7 << "-2.5e-7";
        QTest::newRow("max") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
        QTest::newRow("denormal min") << std::numeric_limits<double>::denorm_min() << "5e-324";
        QTest::newRow("2^53") << 9007199254740992.0 << "9007199254740992.0";
        QTest::newRow("NaN") << std::nan("") << "NaN";
        QTest::newRow("Infinity") << std::numeric_limits<double>::infinity() << "Infinity";
        QTest::newRow("-Infinity") << -std::numeric_limits<double>::infinity() << "-Infinity";
    }

    // NaN and the infinities are compared as text only; reading back is for finite values.
    void plainText() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(QelNumberText::of(value), text);
        // The text reads back as the same value.
        if (std::isfinite(value))
            QCOMPARE(text.toDouble(), value);
    }

    void integers_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("30") << qint64(30) << "30";
        QTest::newRow("-7") << qint64(-7) << "-7";
        // The minimum has no positive counterpart in 64 bits, so code that negates first and adds
        // a minus sign would overflow.
        QTest::newRow("min") << std::numeric_limits<qint64>::min() << "-9223372036854775808";
    }

    void integers() {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        // qint64 is long long, while int64_t is long on some platforms; the cast passes exactly
        // the type that is meant.
        QCOMPARE(QelNumberText::of(int64_t(value)), text);
    }
};

QTEST_GUILESS_MAIN(TestNumberText)
#include "tst_number_text.moc"
