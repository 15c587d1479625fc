#include "qel_gpt_app/widgets/qel_message_column.h"

#include <QApplication>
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

class MessageProbe : public QWidget {
public:
    explicit MessageProbe(const QList<int>* lengths, int* measured)
        : _lengths(lengths), _measured(measured) {}
    void show(int index) { _index = index; }
    int index() const { return _index; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        ++*_measured;
        return trueHeight((*_lengths)[_index], width);
    }

private:
    const QList<int>* _lengths;
    int* _measured;
    int _index = -1;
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

private:
    // The items in view: each has its widget, showing it, where the column says, at its true
    // height; returns the first and the last, or a negative first on a fault.
    std::pair<int, int> inView() const;
    QScrollBar* bar() const { return _area->verticalScrollBar(); }

    std::unique_ptr<QScrollArea> _area;
    QelMessageColumn* _column = nullptr;
    QList<int> _lengths;
    int _measured = 0;
};

void TestQelMessageColumn::init() {
    // Mixed heights: one line to a few hundred.
    _lengths.clear();
    for (int i = 0; i < 10000; ++i)
        _lengths.append(i % 97 == 0 ? 20000 : 10 + (i * 7919) % 900);
    _measured = 0;
    _area = std::make_unique<QScrollArea>();
    _area->setWidgetResizable(true);
    _area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _area->resize(640, 480);
    _column = new QelMessageColumn;
    _column->setSpacing(6);
    _area->setWidget(_column);
    _column->setDelegate(
        [this](int index, QWidget* reuse) -> QWidget* {
            auto* probe = reuse ? static_cast<MessageProbe*>(reuse)
                                : new MessageProbe(&_lengths, &_measured);
            probe->show(index);
            return probe;
        },
        [this](int index, int width) {
            ++_measured;
            return trueHeight(_lengths[index], width);
        });
    // A poor guess on purpose: every message a few lines.
    _column->setEstimator([](int, int) { return 90; });
    _column->insertItems(0, int(_lengths.size()));
    _area->show();
    QVERIFY(QTest::qWaitForWindowExposed(_area.get()));
    QApplication::processEvents();
}

void TestQelMessageColumn::cleanup() {
    _area.reset();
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
        if (!probe || probe->index() != i || !probe->isVisible())
            return {-2, i};
        if (probe->geometry().top() != itemTop ||
            probe->height() != trueHeight(_lengths[i], width) || !_column->isMeasured(i))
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
    _lengths = earlier + _lengths;
    _column->insertItems(0, added);
    QApplication::processEvents();
    QCOMPARE(_column->count(), 10000 + added);
    QCOMPARE(_column->topIndex(), index + added);
    QCOMPARE(bar()->value() - _column->itemTop(index + added), offset);
    const auto shown = inView();
    QVERIFY(shown.first >= 0);
    QCOMPARE(shown.first, index + added);
}

QTEST_MAIN(TestQelMessageColumn)
#include "tst_qel_message_column.moc"
