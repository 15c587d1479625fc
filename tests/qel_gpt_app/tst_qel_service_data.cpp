/*
 * Checks how a service holder is found from a widget beneath it, and when changing its service
 * tells dependents to rebuild. The lookup goes outward to the nearest holder and throws when there
 * is none. The notification depends on the API key alone: a holder is built with one service,
 * given another by setService(), and its dependentsShouldRebuild signals are counted.
 */
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_gpt_app/widgets/qel_service_data.h"
#include "tests/support/qel_log_capture.h"

#include <QSignalSpy>
#include <QtTest>

#include <optional>

class TestQelServiceData : public QObject {
    Q_OBJECT

private slots:
    void ofFindsTheNearestHolder();
    void ofFailsWithoutAHolder();
    void notifiesOnlyWhenTheKeyChanges_data();
    void notifiesOnlyWhenTheKeyChanges();
};

void TestQelServiceData::ofFindsTheNearestHolder() {
    auto* view = new QWidget;
    auto* inner = new QWidget(view);
    QelServiceData outer(QelService(QString("k1"), "http://a"), nullptr);
    auto* near = new QelServiceData(QelService(QString("k2"), "http://b"), nullptr, view);
    // inner lies in view, view is handed to near and near to outer, so both holders enclose inner;
    // the key k2 shows that the closer one wins.
    outer.setChild(near);
    QCOMPARE(&QelServiceData::of(inner), near);
    QCOMPARE(QelServiceData::of(inner).service().apiKey(), std::optional<QString>("k2"));
    // A lookup that starts at a holder finds that holder, not the one around it.
    QCOMPARE(&QelServiceData::of(near), near);
}

void TestQelServiceData::ofFailsWithoutAHolder() {
    QWidget lonely;
    QWidget child(&lonely);
    QVERIFY_THROWS_EXCEPTION(QelLookupError, QelServiceData::of(&child));
}

void TestQelServiceData::notifiesOnlyWhenTheKeyChanges_data() {
    QTest::addColumn<QelService>("before");
    QTest::addColumn<QelService>("after");
    QTest::addColumn<bool>("notifies");
    const QString host = "http://a";
    QTest::newRow("same key, other host")
        << QelService(QString("k"), host) << QelService(QString("k"), "http://b") << false;
    QTest::newRow("other key") << QelService(QString("k"), host) << QelService(QString("x"), host)
                               << true;
    QTest::newRow("key given") << QelService(std::nullopt, host)
                               << QelService(QString("k"), host) << true;
    QTest::newRow("empty key given") << QelService(std::nullopt, host)
                                     << QelService(QString(""), host) << true;
    // Two absent keys count as equal, so the changed host passes without a signal.
    QTest::newRow("no key either time") << QelService(std::nullopt, host)
                                        << QelService(std::nullopt, "http://b") << false;
}

void TestQelServiceData::notifiesOnlyWhenTheKeyChanges() {
    const QelLogCapture diag; // the tarvo.diag lines of this test
    QFETCH(QelService, before);
    QFETCH(QelService, after);
    QFETCH(bool, notifies);
    QelServiceData holder(before, nullptr);
    QSignalSpy spy(&holder, &QelInheritedWidget::dependentsShouldRebuild);
    holder.setService(after);
    QCOMPARE(spy.size(), notifies ? 1 : 0);
    QCOMPARE(holder.service(), after);
    // Exactly one line is expected in each row of the table: the decision is asked for once per
    // setService(), whether or not it leads to a signal.
    QCOMPARE(diag.lines(), QStringList{"DEBUG. QelServiceData updateShouldNotify called"});
}

QTEST_MAIN(TestQelServiceData)
#include "tst_qel_service_data.moc"
