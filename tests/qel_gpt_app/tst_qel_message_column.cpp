#include "qel_gpt_app/widgets/qel_message_column.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// A message of `length` characters, `8` pixels each, wrapped in lines of 20 pixels under a
// 30-pixel header: its true height depends on the width, as a text's does.
int trueHeight(int length, int width) {
    const int perLine = std::max(1, width / 8);
    return 30 + 20 * ((length + perLine - 1) / perLine);
}

// The messages' lengths as a list model.
class LengthModel : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& = {}) const override { return int(lengths.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        return role == Qt::DisplayRole ? QVariant(lengths[index.row()]) : QVariant();
    }
    void insert(int row, const QList<int>& added) {
        beginInsertRows({}, row, row + int(added.size()) - 1);
        for (int i = 0; i < added.size(); ++i)
            lengths.insert(row + i, added[i]);
        endInsertRows();
    }
    void remove(int row) {
        beginRemoveRows({}, row, row);
        lengths.removeAt(row);
        endRemoveRows();
    }
    void set(int row, int length) {
        lengths[row] = length;
        emit dataChanged(index(row), index(row));
    }
    void reset(const QList<int>& all) {
        beginResetModel();
        lengths = all;
        endResetModel();
    }
    QList<int> lengths;
};

class MessageProbe : public QWidget {
public:
    explicit MessageProbe(int* measured) : _measured(measured) {}
    void show(const QModelIndex& index) {
        _length = index.data().toInt();
        updateGeometry();
    }
    int length() const { return _length; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        ++*_measured;
        return trueHeight(_length, width);
    }

private:
    int* _measured;
    int _length = 0;
};

class ProbeDelegate : public QelMessageColumnDelegate {
public:
    explicit ProbeDelegate(int* measured) : _measured(measured) {}
    QWidget* bind(const QModelIndex& index, QWidget* reuse) override {
        auto* probe = reuse ? static_cast<MessageProbe*>(reuse) : new MessageProbe(_measured);
        probe->show(index);
        return probe;
    }
    int heightFor(const QModelIndex& index, int width) const override {
        ++*_measured;
        return trueHeight(index.data().toInt(), width);
    }
    // A poor guess on purpose: every message a few lines.
    int estimatedHeightFor(const QModelIndex&, int) const override { return 90; }

private:
    int* _measured;
};

} // namespace

class TestQelMessageColumn : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void scrollingTopToBottomAndBackShowsEachMessageInPlace();
    void widthChangeKeepsTheTopMessageAndMeasuresOnlyNearTheView_data();
    void widthChangeKeepsTheTopMessageAndMeasuresOnlyNearTheView();
    void messagesAddedAboveTheViewKeepItsMessageInPlace();
    void removedChangedAndResetRowsAreShownAsTheModelSays();
    void standInShowsTheAppendedRowUntilReleased();

private:
    // The items in view: each has its widget, showing it, where the column says, at its true
    // height; returns the first and the last, or a negative first on a fault.
    std::pair<int, int> inView() const;
    QScrollBar* bar() const { return _area->verticalScrollBar(); }

    const QList<int>& lengths() const { return _model->lengths; }

    std::unique_ptr<LengthModel> _model;
    std::unique_ptr<ProbeDelegate> _delegate;
    std::unique_ptr<QScrollArea> _area;
    QelMessageColumn* _column = nullptr;
    int _measured = 0;
};

void TestQelMessageColumn::init() {
    // Mixed heights: one line to a few hundred.
    _model = std::make_unique<LengthModel>();
    for (int i = 0; i < 10000; ++i)
        _model->lengths.append(i % 97 == 0 ? 20000 : 10 + (i * 7919) % 900);
    _measured = 0;
    _delegate = std::make_unique<ProbeDelegate>(&_measured);
    _area = std::make_unique<QScrollArea>();
    _area->setWidgetResizable(true);
    _area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _area->resize(640, 480);
    _column = new QelMessageColumn;
    _column->setSpacing(6);
    _area->setWidget(_column);
    _column->setDelegate(_delegate.get());
    _column->setModel(_model.get());
    _area->show();
    QVERIFY(QTest::qWaitForWindowExposed(_area.get()));
    QApplication::processEvents();
}

void TestQelMessageColumn::cleanup() {
    _area.reset();
    _delegate.reset();
    _model.reset();
}

std::pair<int, int> TestQelMessageColumn::inView() const {
    QApplication::processEvents();
    const int top = bar()->value();
    const int bottom = top + _area->viewport()->height();
    int first = -1, last = -1;
    const int width = _column->width();
    for (int i = std::max(0, _column->topIndex() - 1); i < _column->count(); ++i) {
        const int itemTop = _column->itemTop(i);
        const int itemBottom =
            i + 1 < _column->count() ? _column->itemTop(i + 1) : _column->height();
        if (itemBottom <= top)
            continue;
        if (itemTop >= bottom)
            break;
        auto* probe = static_cast<MessageProbe*>(_column->itemAt(i));
        if (!probe || probe->length() != lengths()[i] || !probe->isVisible())
            return {-2, i};
        if (probe->geometry().top() != itemTop ||
            probe->height() != trueHeight(lengths()[i], width) || !_column->isMeasured(i))
            return {-3, i};
        if (last >= 0 && i != last + 1)
            return {-4, i};
        first = first < 0 ? i : first;
        last = i;
    }
    if (_column->widgetCount() > 40)
        return {-5, _column->widgetCount()};
    return {first, last};
}

// Page by page down 10,000 messages and back up: every message in view is shown in order at its
// true height, and the message at the top of the view stays there while the estimated heights
// of those around it become measured ones.
void TestQelMessageColumn::scrollingTopToBottomAndBackShowsEachMessageInPlace() {
    auto step = [&](int target) -> bool {
        // The message the new place falls on, by the heights known before it is shown (most
        // of them estimates).
        target = std::clamp(target, 0, bar()->maximum());
        int lo = 0, hi = _column->count() - 1;
        while (lo < hi) {
            const int mid = (lo + hi + 1) / 2;
            if (_column->itemTop(mid) <= target)
                lo = mid;
            else
                hi = mid - 1;
        }
        // The first message there already measured (else the top one) is the one read on.
        int index = lo;
        for (int i = lo;
             i < _column->count() && _column->itemTop(i) < target + _area->viewport()->height();
             ++i)
            if (_column->isMeasured(i)) {
                index = i;
                break;
            }
        const int offset = target - _column->itemTop(index);
        bar()->setValue(target);
        QApplication::processEvents();
        // Still where it was in the view.
        if (bar()->value() != bar()->maximum() &&
            bar()->value() - _column->itemTop(index) != offset) {
            qWarning() << "moved:" << index << offset << bar()->value() - _column->itemTop(index);
            return false;
        }
        return true;
    };
    auto walk = [&](int direction) {
        int seen = direction > 0 ? -1 : _column->count();
        for (int guard = 0; guard < 20000; ++guard) {
            if (guard == 0 && direction < 0)
                seen = inView().first;
            const auto shown = inView();
            if (shown.first < 0) {
                qWarning() << "fault" << shown.first << shown.second;
                return false;
            }
            // No message is skipped between pages.
            if (direction > 0 ? shown.first > seen + 1 : shown.second < seen - 1) {
                qWarning() << "skipped" << seen << shown.first << shown.second;
                return false;
            }
            seen = direction > 0 ? shown.second : shown.first;
            const bool end =
                direction > 0 ? bar()->value() == bar()->maximum() : bar()->value() == 0;
            if (end)
                return direction > 0 ? seen == _column->count() - 1 : seen == 0;
            if (!step(bar()->value() + direction * (bar()->pageStep() - 40)))
                return false;
        }
        return false;
    };
    QVERIFY(_column->isMeasured(0));
    QVERIFY(!_column->isMeasured(5000)); // not laid out before it is near
    QVERIFY(walk(+1));
    QVERIFY(_column->isAtEnd());
    // A new width: what is not near the view is estimated again, so the way back up measures.
    _area->resize(500, 480);
    QApplication::processEvents();
    QVERIFY(!_column->isMeasured(5000));
    QVERIFY(walk(-1));
    QCOMPARE(inView().first, 0);
}

void TestQelMessageColumn::widthChangeKeepsTheTopMessageAndMeasuresOnlyNearTheView_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("into"); // how far into the message the view's top is, in per cent
    QTest::addColumn<int>("width");
    QTest::newRow("narrower, at the message's top") << 5000 << 0 << 420;
    QTest::newRow("wider, in a long message") << 4947 << 60 << 900;
    QTest::newRow("narrower, near the start") << 3 << 30 << 300;
}

// The message at the top of the view stays at the top when the width changes (resizing or
// maximising the window), and only the messages near the view are measured again.
void TestQelMessageColumn::widthChangeKeepsTheTopMessageAndMeasuresOnlyNearTheView() {
    QFETCH(int, index);
    QFETCH(int, into);
    QFETCH(int, width);
    bar()->setValue(_column->itemTop(index));
    QApplication::processEvents();
    QCOMPARE(_column->topIndex(), index);
    const int height = _column->itemTop(index + 1) - _column->itemTop(index);
    bar()->setValue(_column->itemTop(index) + height * into / 100);
    QApplication::processEvents();
    QCOMPARE(_column->topIndex(), index);

    _measured = 0;
    _area->resize(width, 480);
    QApplication::processEvents();
    QCOMPARE(_column->topIndex(), index);
    const int newHeight = _column->itemTop(index + 1) - _column->itemTop(index);
    QVERIFY(qAbs(bar()->value() - _column->itemTop(index) - newHeight * into / 100) <= 1);
    QVERIFY2(_measured < 200, qPrintable(QString::number(_measured))); // not 10,000
    const auto shown = inView();
    QVERIFY(shown.first >= 0);
    QCOMPARE(shown.first, index);
}

// The earlier part of a conversation arrives after its end is shown: the message read stays
// where it is in the view, measured or not, and every message is shown in order.
void TestQelMessageColumn::messagesAddedAboveTheViewKeepItsMessageInPlace() {
    const int index = 9000;
    bar()->setValue(_column->itemTop(index) + 15);
    QApplication::processEvents();
    QCOMPARE(_column->topIndex(), index);
    const int offset = bar()->value() - _column->itemTop(index);
    const int added = 3000;
    QList<int> earlier;
    for (int i = 0; i < added; ++i)
        earlier.append(400 + i % 300);
    _model->insert(0, earlier);
    QApplication::processEvents();
    QCOMPARE(_column->count(), 10000 + added);
    QCOMPARE(_column->topIndex(), index + added);
    QCOMPARE(bar()->value() - _column->itemTop(index + added), offset);
    const auto shown = inView();
    QVERIFY(shown.first >= 0);
    QCOMPARE(shown.first, index + added);
}

// Removing a row, changing one and replacing all of them: the column follows the model alone,
// the messages in view are the model's rows, in order, at their heights.
void TestQelMessageColumn::removedChangedAndResetRowsAreShownAsTheModelSays() {
    // Each step measures what it brings near, which moves the end.
    for (int step = 0; step < 8 && bar()->value() < bar()->maximum(); ++step) {
        bar()->setValue(bar()->maximum());
        QApplication::processEvents();
    }
    const int last = _column->count() - 1;
    QCOMPARE(inView().second, last);

    _model->remove(last - 1);
    QCOMPARE(_column->count(), last);
    auto shown = inView();
    QVERIFY(shown.first >= 0);

    // A changed row in view is bound again and measured at its new height.
    const int changed = shown.second;
    _model->set(changed, 3000);
    shown = inView();
    QVERIFY(shown.first >= 0);
    QCOMPARE(static_cast<MessageProbe*>(_column->itemAt(changed))->length(), 3000);

    _model->reset({40, 50, 60});
    QCOMPARE(_column->count(), 3);
    bar()->setValue(0);
    shown = inView();
    QCOMPARE(shown.first, 0);
    QCOMPARE(shown.second, 2);
}

// The answer streaming in is a widget of its own after the rows; the row appended next (the
// answer once it has ended) is shown by it, with no second item, until it is released, and
// then by the delegate. Released before its row comes (the answer broke), it just goes.
void TestQelMessageColumn::standInShowsTheAppendedRowUntilReleased() {
    _model->reset({100, 200});
    auto* streamed = new QLabel(QStringLiteral("…"));
    _column->setStandIn(streamed);
    QCOMPARE(_column->count(), 3);
    QCOMPARE(_column->indexOf(streamed), 2);
    QCOMPARE(_column->describe(2).text, QString()); // no row yet

    _model->insert(2, {300});
    QCOMPARE(_column->count(), 3);
    QCOMPARE(_column->itemAt(2), streamed);
    // A row added before it moves it down.
    _model->insert(0, {10});
    QCOMPARE(_column->count(), 4);
    QCOMPARE(_column->indexOf(streamed), 3);

    QPointer<QLabel> gone(streamed);
    _column->releaseStandIn();
    QCOMPARE(_column->count(), 4);
    QVERIFY(!_column->standIn());
    auto shown = inView();
    QVERIFY(shown.first >= 0);
    QCOMPARE(static_cast<MessageProbe*>(_column->itemAt(3))->length(), 300);
    QTRY_VERIFY(!gone);

    auto* broken = new QLabel(QStringLiteral("…"));
    _column->setStandIn(broken);
    QCOMPARE(_column->count(), 5);
    _column->releaseStandIn();
    _model->insert(4, {400}); // the part and the error come as rows of their own
    QCOMPARE(_column->count(), 5);
    shown = inView();
    QVERIFY(shown.first >= 0);
    QCOMPARE(static_cast<MessageProbe*>(_column->itemAt(4))->length(), 400);
}

QTEST_MAIN(TestQelMessageColumn)
#include "tst_qel_message_column.moc"
