/*
 * Checks a list model of chat messages through the interface a view uses: roles read by index, row
 * counts, and the change signals caught by QSignalSpy. The tests fill the model with reset() from
 * entries built by small helpers, make a change and compare the signals and the resulting rows. In
 * three of the four tests a QAbstractItemModelTester is attached before the first reset(), so a
 * broken model contract fails the test too. The last test looks at what the rows turn into for a
 * request.
 */
#include "qel_gpt_app/models/qel_message_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

using Entry = QelMessageListModel::Entry;

// A user entry is in context and not cut off; an id of 0 stands for a message that has not been
// stored.
Entry user(const QString& text, qint64 id = 0) {
    return {QelChatMessage(QelChatRole::user, text, true), id, false};
}
Entry bot(const QString& text, qint64 id = 0, bool inContext = true, bool cutOff = false) {
    return {QelChatMessage(QelChatRole::bot, text, inContext), id, cutOff};
}

// Reads the rows through data() with its default role, Qt::DisplayRole, so a comparison with this
// list also covers what a plain view would show.
QStringList texts(const QelMessageListModel& model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.index(row).data().toString());
    return out;
}

} // namespace

// The conversation's messages as rows: what views and readers see of them, and the signals
// that tell them of each change.
class TestQelMessageListModel : public QObject {
    Q_OBJECT

private slots:
    void rolesTellEachMessage();
    void insertsTellWhereAndHowMany_data();
    void insertsTellWhereAndHowMany();
    void removeAndContextChangeTellTheirRow();
    void contextIsWhatTheNextRequestCarries();
};

void TestQelMessageListModel::rolesTellEachMessage() {
    QelMessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.reset({user("вопрос", 7), bot("ответ", 8, false, true)});
    const QModelIndex answer = model.index(1);
    QCOMPARE(answer.data(QelMessageListModel::TextRole).toString(), QString("ответ"));
    QCOMPARE(answer.data(QelMessageListModel::AuthorRole).toInt(), int(QelChatRole::bot));
    QCOMPARE(answer.data(QelMessageListModel::InContextRole).toBool(), false);
    QCOMPARE(answer.data(QelMessageListModel::CutOffRole).toBool(), true);
    QCOMPARE(answer.data(QelMessageListModel::IdRole).toLongLong(), 8);
    QCOMPARE(model.index(0).data(QelMessageListModel::AuthorRole).toInt(), int(QelChatRole::user));
    QCOMPARE(model.rowOfId(8), 1);
    QCOMPARE(model.rowOfId(9), -1);
    QCOMPARE(model.rowOfId(0), -1); // not stored is no id
    QVERIFY(model.roleNames().contains(QelMessageListModel::InContextRole));
}

void TestQelMessageListModel::insertsTellWhereAndHowMany_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("the earlier part of a conversation, before the rest")
        << 0 << QStringList{"x", "y", "a", "b", "c"};
    QTest::newRow("in the middle") << 1 << QStringList{"a", "x", "y", "b", "c"};
    QTest::newRow("at the end") << 3 << QStringList{"a", "b", "c", "x", "y"};
}

void TestQelMessageListModel::insertsTellWhereAndHowMany() {
    QFETCH(int, row);
    QFETCH(QStringList, after);
    QelMessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.reset({user("a", 1), bot("b", 2), user("c", 3)});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // Two entries go in, so the signal's first and last row, both inclusive, are row and row + 1:
    // inserting at 3 tells rows 3 and 4.
    model.insert(row, {bot("x", 10, true, true), user("y", 11)});
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted[0][1].toInt(), row);
    QCOMPARE(inserted[0][2].toInt(), row + 1);
    QCOMPARE(texts(model), after);
    // Each row keeps what belongs to it.
    QCOMPARE(model.entry(row).id, 10);
    QVERIFY(model.entry(row).cutOff);
    // The id lookup has to follow rows pushed down by the insert: id 3 moves from row 2 to row 4
    // for inserts at 0 or 1 and stays at 2 for the one at 3.
    QCOMPARE(model.rowOfId(3), after.indexOf("c"));

    model.insert(row, {}); // nothing: no signal
    // A row beyond the end, 99 against five rows, is ignored: the spy still holds just the one
    // signal.
    model.insert(99, {user("z")});
    QCOMPARE(inserted.count(), 1);
}

void TestQelMessageListModel::removeAndContextChangeTellTheirRow() {
    QelMessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.reset({user("a"), bot("b"), user("c")});
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.setInContext(2, false);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toModelIndex().row(), 2);
    QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{QelMessageListModel::InContextRole});
    model.setInContext(2, false); // no change, no signal
    QCOMPARE(changed.count(), 1);

    model.remove(1);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed[0][1].toInt(), 1);
    QCOMPARE(texts(model), (QStringList{"a", "c"}));
    // Row 2, put out of context above, has become row 1, and its flag has moved up with it.
    QVERIFY(!model.message(1).inContext());
    model.remove(5);
    QCOMPARE(removed.count(), 1);
}

void TestQelMessageListModel::contextIsWhatTheNextRequestCarries() {
    QelMessageListModel model;
    // The middle one of three messages is out of context: context() gives a and c in their order,
    // while messages() still counts three.
    model.reset({user("a"), bot("b", 0, false), user("c")});
    const QList<QelSdkMessage> context = model.context();
    QCOMPARE(context.size(), 2);
    QCOMPARE(context[0].content(), QString("a"));
    QCOMPARE(context[1].content(), QString("c"));
    QCOMPARE(model.messages().size(), 3);
}

QTEST_GUILESS_MAIN(TestQelMessageListModel)
#include "tst_qel_message_list_model.moc"
