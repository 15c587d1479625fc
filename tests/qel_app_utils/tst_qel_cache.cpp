/*
 * Checks that a cached value is served for 3000 seconds after it was set and is gone from that
 * moment on. The cache asks a function for the time, and that function returns a field the tests
 * move forward, so hours pass without waiting. All slots share one cache and one clock, which are
 * put back before each run. Lookups that find nothing usable must give an empty optional.
 */
#include "qel_app_utils/utils/qel_cache.h"

#include <QTest>

// The expiring cache against a clock the test moves.
class TestQelCache : public QObject {
    Q_OBJECT

private:
    // Declared before the cache, so it is initialized first and the clock function has a value to
    // return.
    QelDateTime _now = QelDateTime::fromLocalFields(QDate(2024, 5, 17), 12, 0, 0, 250000);
    // The function captures this and reads _now at each call, so a later change of _now is seen by
    // the cache at once.
    QelCache _cache{[this] { return _now; }};

private slots:
    // Qt Test calls this before each test function and each table row; without it, entries and a
    // moved clock would leak into the next run.
    void init() {
        _cache.clean();
        _now = QelDateTime::fromLocalFields(QDate(2024, 5, 17), 12, 0, 0, 250000);
    }

    void expiry_data() {
        QTest::addColumn<qint64>("elapsedMicros");
        QTest::addColumn<bool>("served");
        const qint64 s = 1000000;
        QTest::newRow("just set") << qint64(0) << true;
        QTest::newRow("2999 s") << 2999 * s << true;
        // The limit itself is excluded: set at 12:00:00.25, a value is served until one
        // microsecond before 12:50:00.25 and no longer at that moment.
        QTest::newRow("1 us before expiresAt") << 3000 * s - 1 << true;
        QTest::newRow("exactly expiresAt") << 3000 * s << false;
        QTest::newRow("3000 s and 1 us") << 3000 * s + 1 << false;
        QTest::newRow("a day later") << 86400 * s << false;
    }
    void expiry() {
        QFETCH(qint64, elapsedMicros);
        QFETCH(bool, served);
        _cache.set(QStringLiteral("authToken"), QString("token-1"));
        _now = _now.addMicros(elapsedMicros);
        const auto value = _cache.get<QString>(QStringLiteral("authToken"));
        QCOMPARE(value.has_value(), served);
        if (served)
            QCOMPARE(*value, QStringLiteral("token-1"));
    }

    void setReplacesWithNewExpiry() {
        _cache.set(QStringLiteral("authToken"), QString("old"));
        _now = _now.addSeconds(3000);
        QVERIFY(!_cache.get<QString>(QStringLiteral("authToken")));
        // The expired entry is replaced, and the new one lives 3000 s from now.
        _cache.set(QStringLiteral("authToken"), QString("new"));
        _now = _now.addSeconds(2999);
        // Measured from the first set this is 5999 s, so the value is served only if the second
        // set started a new term.
        QCOMPARE(_cache.get<QString>(QStringLiteral("authToken")), std::optional<QString>("new"));
        _now = _now.addSeconds(1);
        QVERIFY(!_cache.get<QString>(QStringLiteral("authToken")));
    }

    void getNeverFails_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("nothing stored") << QStringLiteral("missing");
        QTest::newRow("another type stored") << QStringLiteral("number");
        QTest::newRow("none stored") << QStringLiteral("none");
    }
    // A missing key, an int under the key and an empty optional under it look the same to a caller
    // asking for QString: no value and no exception.
    void getNeverFails() {
        QFETCH(QString, key);
        _cache.set(QStringLiteral("number"), 42);
        _cache.set(QStringLiteral("none"), std::optional<QString>());
        QVERIFY(!_cache.get<QString>(key));
    }

    void cleanRemovesEverything() {
        _cache.set(QStringLiteral("authToken"), QString("t"));
        _cache.set(QStringLiteral("other"), 7);
        _cache.clean();
        QVERIFY(!_cache.get<QString>(QStringLiteral("authToken")));
        QVERIFY(!_cache.get<int>(QStringLiteral("other")));
    }

    void storedTypeIsServed() {
        _cache.set(QStringLiteral("count"), 7);
        QCOMPARE(_cache.get<int>(QStringLiteral("count")), std::optional<int>(7));
    }
};

QTEST_GUILESS_MAIN(TestQelCache)
#include "tst_qel_cache.moc"
