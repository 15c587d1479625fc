/*
 * Runs sequences of edits on a controller, a list model and a store in a temporary folder, then
 * compares the titles the list shows with those the file holds. Each data row starts from the same
 * two conversations and gives the steps, the titles that must remain and how often the undo must
 * be offered and ended. Signals are counted before the closing finish(), and the store is read
 * last, once its queued writes are done.
 */
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_paths.h"
#include "qel_gpt_app/history/qel_chat_store.h"
#include "qel_gpt_app/models/qel_conversation_list_model.h"
#include "qel_gpt_app/session/qel_chat_session.h"
#include "qel_gpt_app/session/qel_history_controller.h"
#include "tests/support/qel_test_wait.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The steps work on the newer conversation or on the deletion that waits, except clear and
// removeAnother. The latter is two calls in one: it deletes the older conversation and takes that
// back.
enum class Step { rename, remove, undo, removeAnother, finish, clear };

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(QList<Step>)

// The history's edits without widgets: each sequence of steps leaves the list and the stored
// file saying the same thing, and the undo offered and ended as the screen is told.
class TestQelHistoryController : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void editsReachTheListAndTheStore_data();
    void editsReachTheListAndTheStore();
};

void TestQelHistoryController::initTestCase() {
    QelCatalogue::instance().init(QelPaths::assetRoot());
    QVERIFY(QelCatalogue::instance().isLoaded());
}

void TestQelHistoryController::editsReachTheListAndTheStore_data() {
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("titles"); // in the list and the store, newest first
    QTest::addColumn<int>("offered");
    QTest::addColumn<int>("ended");

    QTest::newRow("rename") << QList<Step>{Step::rename} << QStringList{"Новое имя", "Первый"} << 0
                            << 0;
    QTest::newRow("delete, the time runs out")
        << QList<Step>{Step::remove, Step::finish} << QStringList{"Первый"} << 1 << 1;
    QTest::newRow("delete, undo") << QList<Step>{Step::remove, Step::undo}
                                  << QStringList{"Второй", "Первый"} << 1 << 1;
    // The first deletion ends when the second starts, and the second ends with the undo inside
    // removeAnother: two offers, two ends. The last undo finds nothing waiting and adds no signal.
    QTest::newRow("a second deletion makes the first final")
        << QList<Step>{Step::remove, Step::removeAnother, Step::undo} << QStringList{"Первый"} << 2
        << 2;
    QTest::newRow("clear while a deletion waits")
        << QList<Step>{Step::remove, Step::clear} << QStringList{} << 1 << 1;
    QTest::newRow("undo after the end changes nothing")
        << QList<Step>{Step::remove, Step::finish, Step::undo} << QStringList{"Первый"} << 1 << 1;
}

void TestQelHistoryController::editsReachTheListAndTheStore() {
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, titles);
    QFETCH(int, offered);
    QFETCH(int, ended);

    // Declared first, so destroyed last: the controller, the session and the store are gone before
    // the folder is removed.
    QTemporaryDir root;
    QelChatStore store(root.path(), QStringLiteral("account"));
    qelWait(store.open());
    const qint64 first = store.createConversation(QStringLiteral("Первый"), {});
    const qint64 second = store.createConversation(QStringLiteral("Второй"), {});
    QelConversationListModel list;
    // The list is loaded once. Later changes must reach it through the calls below, since nothing
    // reloads it from the store.
    list.setConversations(qelWait(store.conversations()));
    QelChatSession session(QStringLiteral("key"), QStringLiteral("http://127.0.0.1:9"), {},
                           &store);
    QelHistoryController history(&session, &list);
    history.setStore(&store);
    history.setUndoDelay(60000); // the test ends the wait itself
    QSignalSpy offers(&history, &QelHistoryController::undoOffered);
    QSignalSpy ends(&history, &QelHistoryController::undoEnded);

    for (Step step : steps) {
        switch (step) {
        case Step::rename:
            history.rename(second, QStringLiteral("Новое имя"));
            list.rename(second, QStringLiteral("Новое имя"));
            break;
        case Step::remove:
            history.remove(second);
            break;
        case Step::removeAnother:
            history.remove(first);
            history.undo(); // the first comes back; the second is gone for good
            break;
        case Step::undo:
            history.undo();
            break;
        case Step::finish:
            history.finish();
            break;
        case Step::clear:
            history.clear();
            break;
        }
    }
    // The test runs no event loop between the steps and these checks, so the controller has to
    // emit its signals within the calls themselves.
    QCOMPARE(offers.count(), offered);
    QCOMPARE(ends.count(), ended);

    QStringList shown;
    // Rows with id 0 stand for no stored conversation and are left out, or the two lists of titles
    // could not match.
    for (int row = 0; row < list.rowCount(); ++row)
        if (list.idAt(row))
            shown.append(list.index(row).data().toString());
    QCOMPARE(shown, titles);
    // Purged at the latest when the next run opens the file.
    history.finish();
    qelWait(store.flush());
    QStringList stored;
    for (const QelConversationSummary& summary : qelWait(store.conversations()))
        stored.append(summary.title);
    QCOMPARE(stored, titles);
}

QTEST_GUILESS_MAIN(TestQelHistoryController)
#include "tst_qel_history_controller.moc"
