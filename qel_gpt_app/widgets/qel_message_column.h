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

    QList<Item> _items;
    QList<QWidget*> _spare;
    Bind _bind;
    Measure _measureItem;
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
