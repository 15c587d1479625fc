#include "qel_app_utils/utils/qel_latest_request.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTest>

#include <memory>

namespace {

// One answer on its way: finished(value) when the test lets it arrive. The awaiting coroutine
// resumes from the event loop, as after a network reply.
class Reply : public QObject {
    Q_OBJECT
signals:
    void finished(int value);
};

// An object that asks and shows only its newest answer, as the screens do.
class Owner : public QObject {
public:
    QelLatestRequest requests;
    QList<int> shown;
    QelLatestRequest::Ticket lastTicket;

    // Awaits reply; what happened is written to outcomes, which outlive the owner.
    QCoro::Task<> ask(Reply* reply, QStringList* outcomes) {
        const QelLatestRequest::Ticket ticket = requests.start();
        lastTicket = ticket;
        const int value = co_await qCoro(reply, &Reply::finished);
        if (!ticket.isCurrent()) {
            outcomes->append(QStringLiteral("dropped %1").arg(value));
            co_return; // the owner may be gone: nothing of it is touched
        }
        shown.append(value);
        outcomes->append(QStringLiteral("shown %1").arg(value));
    }
};

} // namespace

class TestQelLatestRequest : public QObject {
    Q_OBJECT

private slots:
    void ticketGoesStale_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("stillCurrent");
        QTest::newRow("nothing happens") << "none" << true;
        QTest::newRow("a newer request starts") << "start" << false;
        QTest::newRow("cancelled") << "cancel" << false;
        QTest::newRow("cancelled twice") << "cancel twice" << false;
        QTest::newRow("the guard is destroyed") << "destroy" << false;
        QTest::newRow("another ticket of the same request") << "current" << true;
    }
    void ticketGoesStale() {
        QFETCH(QString, event);
        QFETCH(bool, stillCurrent);
        auto guard = std::make_unique<QelLatestRequest>();
        const QelLatestRequest::Ticket ticket = guard->start();
        QVERIFY(ticket.isCurrent());
        if (event == QLatin1String("start"))
            QVERIFY(guard->start().isCurrent());
        else if (event == QLatin1String("cancel"))
            guard->cancel();
        else if (event == QLatin1String("cancel twice")) {
            guard->cancel();
            guard->cancel();
        } else if (event == QLatin1String("destroy"))
            guard.reset();
        else if (event == QLatin1String("current"))
            QVERIFY(guard->current().isCurrent());
        QCOMPARE(ticket.isCurrent(), stillCurrent);
        // A copy tells the same; a ticket never issued is never current.
        const QelLatestRequest::Ticket copy = ticket;
        QCOMPARE(copy.isCurrent(), stillCurrent);
        QVERIFY(!QelLatestRequest::Ticket().isCurrent());
    }

    void cancelIsSafeAnyTimeAndTheGuardGoesOn() {
        QelLatestRequest guard;
        guard.cancel(); // nothing outstanding
        const QelLatestRequest::Ticket alive = guard.current();
        QVERIFY(alive.isCurrent());
        guard.cancel();
        guard.cancel();
        QVERIFY(!alive.isCurrent());
        // Requests begun after a cancel are current again.
        const QelLatestRequest::Ticket next = guard.start();
        QVERIFY(next.isCurrent());
        QVERIFY(guard.current().isCurrent());
        QVERIFY(!alive.isCurrent());
    }

    // Two requests in flight, their answers in either order: only the newer one is shown.
    void onlyTheNewestAnswerIsShown_data() {
        QTest::addColumn<bool>("newerAnswersFirst");
        QTest::newRow("older answers first") << false;
        QTest::newRow("newer answers first") << true;
    }
    void onlyTheNewestAnswerIsShown() {
        QFETCH(bool, newerAnswersFirst);
        Owner owner;
        Reply older, newer;
        QStringList outcomes;
        owner.ask(&older, &outcomes);
        owner.ask(&newer, &outcomes);
        if (newerAnswersFirst) {
            emit newer.finished(2);
            emit older.finished(1);
        } else {
            emit older.finished(1);
            emit newer.finished(2);
        }
        QTRY_COMPARE(outcomes.size(), 2);
        QCOMPARE(owner.shown, QList<int>{2});
        QVERIFY(outcomes.contains(QStringLiteral("dropped 1")));
        QVERIFY(outcomes.contains(QStringLiteral("shown 2")));
    }

    // The owner goes while its request awaits: the answer finds the ticket stale and leaves
    // the owner's memory alone (the sanitizer build would report a use after free).
    void ownerDestroyedWhileAwaiting() {
        auto owner = std::make_unique<Owner>();
        Reply reply;
        QStringList outcomes;
        owner->ask(&reply, &outcomes);
        const QelLatestRequest::Ticket ticket = owner->lastTicket;
        QVERIFY(ticket.isCurrent());
        owner.reset();
        QVERIFY(!ticket.isCurrent());
        emit reply.finished(7);
        QTRY_COMPARE(outcomes, QStringList{QStringLiteral("dropped 7")});
        QVERIFY(!ticket.isCurrent());
    }

    void cancelDropsTheAnswerOnItsWay() {
        Owner owner;
        Reply reply;
        QStringList outcomes;
        owner.ask(&reply, &outcomes);
        owner.requests.cancel();
        owner.requests.cancel();
        emit reply.finished(3);
        QTRY_COMPARE(outcomes, QStringList{QStringLiteral("dropped 3")});
        QVERIFY(owner.shown.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestQelLatestRequest)
#include "tst_qel_latest_request.moc"
