#pragma once

#include <QList>
#include <QWidget>

#include <functional>

// The messages of a conversation, stacked top to bottom, each centred and at most
// maxItemWidth wide, as the widget of a scroll area. Only the items in or near the visible
// part have widgets: the others are a height, measured once per width without a widget.
// Widgets that scroll out are kept and rebound to the items that scroll in. An item may also
// be a widget of its own (the streamed answer): that one always exists and is owned here.
// Only the items that changed are measured again, so a growing last item costs the same in a
// conversation of ten messages or of ten thousand.
class QelMessageColumn : public QWidget {
    Q_OBJECT
public:
    // Shows item `index` in `reuse` (a widget made for another item, or null) and returns it.
    using Bind = std::function<QWidget*(int index, QWidget* reuse)>;
    // The height of item `index` at the given width.
    using Measure = std::function<int(int index, int width)>;

    explicit QelMessageColumn(QWidget* parent = nullptr);

    void setDelegate(Bind bind, Measure measure);
    // A quick guess of Measure (no layout), for the items resetItems leaves unmeasured.
    void setEstimate(Measure estimate) { _estimate = std::move(estimate); }

    int count() const { return int(_items.size()); }
    // The widget showing the item, or null while the item is out of view.
    QWidget* itemAt(int index) const;
    int indexOf(const QWidget* item) const;
    // Items drawn by the delegate.
    void insertItems(int index, int count);
    // An item that is a widget of its own; the column owns it.
    void insertItem(int index, QWidget* item);
    void appendItem(QWidget* item) { insertItem(count(), item); }
    // Removes the item (and deletes its own widget).
    void removeItem(int index);
    // Removes every item at once (another conversation is shown).
    void clearItems();
    // Replaces every item by `count` drawn by the delegate, shown from the end: the last ones
    // (about two screens) are measured now, the others estimated and measured a batch per
    // turn of the event loop, from the end back, so a long conversation opens at once.
    void resetItems(int count);
    // Some items still have estimated heights.
    bool isRefining() const { return _estimated > 0; }
    void setMaxItemWidth(int width);
    void setSpacing(int spacing);

    // The item's top edge in the column.
    int itemTop(int index) const;
    // Whether the visible part reaches the end of the column.
    bool isAtEnd() const;
    // The items with a widget now (tests and benchmarks look at it).
    int widgetCount() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // Lays out the changed items now instead of on the next turn of the event loop.
    void relayoutNow();

signals:
    // Estimated heights became measured ones (the column's height may have changed).
    void refined();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    struct Item {
        QWidget* widget = nullptr;
        bool own = false; // a widget of its own, never rebound
        bool dirty = false;
        bool estimated = false; // height guessed, not measured yet
        int top = 0;
        int height = 0;
    };
    int _itemWidth(const Item& item, int width) const;
    int _measure(int index, int width) const;
    void _requestRelayout();
    void _relayoutAll();
    void _relayoutFrom(int index);
    void _place(const Item& item);
    // Gives widgets to the items in or near view, and takes them from the others.
    void _updateVisible();
    void _release(int index);
    void _trimSpare();
    int _indexAt(int y) const;
    void _refineBatch();

    QList<Item> _items;
    QList<QWidget*> _spare;
    Bind _bind;
    Measure _measureItem;
    Measure _estimate;
    int _estimated = 0;     // items whose height is a guess
    int _refineCursor = -1; // where the next batch starts, going back
    bool _refineScheduled = false;
    int _first = 0; // items that may have a delegate's widget: [_first, _last)
    int _last = 0;
    int _ownCount = 0;
    int _maxItemWidth = QWIDGETSIZE_MAX;
    int _spacing = 0;
    int _laidOutWidth = -1;
    int _total = 0;
    bool _pending = false;
    bool _updating = false;
};
