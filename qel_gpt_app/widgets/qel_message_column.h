#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QPointer>
#include <QWidget>

class QScrollBar;
class QelMessageColumnDelegate;

// The rows of a list model (the messages of a conversation), stacked top to bottom, each
// centred and at most maxItemWidth wide, as the widget of a scroll area; it follows the model's
// inserts, removals, resets and changes by itself. Only the rows in or near the visible part
// have widgets, made and rebound by the delegate: the others are a height, measured once per
// width without a widget, or estimated until they come near the view (and after a width change
// scaled from what was measured). While estimates become measurements the item under the top of
// the view stays where it is. Widgets that scroll out are kept and rebound to the rows that
// scroll in. After the rows there may be a stand-in, a widget of its own (the answer streaming
// in) that shows the row appended next until it is released. Only the items that changed are
// measured again, so a growing last item, a width change or a conversation opened cost the same
// for ten messages or ten thousand.
class QelMessageColumn : public QWidget {
    Q_OBJECT
public:
    // What readers are told of an item while it has no widget.
    struct Description {
        QString name;          // who wrote it
        QString text;          // the text as written
        bool markdown = false; // shown rendered as Markdown
        QString switchName;    // the item's check box (switched on its widget), if any
        bool switchedOn = false;
    };

    explicit QelMessageColumn(QWidget* parent = nullptr);

    // Both outlive the column, or are set again first; the delegate before the model.
    void setDelegate(QelMessageColumnDelegate* delegate);
    void setModel(QAbstractItemModel* model);
    QAbstractItemModel* model() const { return _model; }
    Description describe(int index) const;

    // The rows, and the stand-in while it waits for its row.
    int count() const { return int(_items.size()); }
    // The widget showing the item, or null while the item is out of view.
    QWidget* itemAt(int index) const;
    int indexOf(const QWidget* item) const;

    // Shows the widget after the rows (the column owns it); the row appended next is shown by
    // it, until releaseStandIn().
    void setStandIn(QWidget* widget);
    QWidget* standIn() const { return _standIn; }
    // The stand-in goes: its row, if it has one by now, is shown by the delegate from now on.
    void releaseStandIn();
    // A layout is waiting for the next turn of the event loop.
    bool isRefining() const { return _pending; }
    void setMaxItemWidth(int width);
    void setSpacing(int spacing);

    // The item's top edge in the column.
    int itemTop(int index) const;
    QRect itemRect(int index) const;
    // An item's id stays the same while it moves; ids are never used again.
    quint64 itemId(int index) const;
    int indexOfItem(quint64 id) const;
    // Scrolls the view so the item is shown (its top, when it is taller than the view), as
    // the user's own scrolling does.
    void scrollToItem(int index);
    // Whether the visible part reaches the end of the column.
    bool isAtEnd() const;
    // The items with a widget now (tests and benchmarks look at it).
    int widgetCount() const;
    // Whether the item's height was measured at the present width rather than estimated.
    bool isMeasured(int index) const;
    // The item at the top edge of the view.
    int topIndex() const;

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
    void _insertItems(int index, int count);
    void _insertOwnItem(int index, QWidget* item);
    void _removeItem(int index);
    void _clearItems();
    void _onRowsInserted(int first, int last);
    void _onRowsRemoved(int first, int last);
    void _onModelReset();
    void _onDataChanged(int first, int last);
    int _standInIndex() const;
    QModelIndex _rowIndex(int index) const;
    // The delegate's guess of the item's height; negative: none (measure it).
    int _estimateOf(int index, int width) const;

    struct Item {
        QWidget* widget = nullptr;
        bool own = false; // a widget of its own, never rebound
        bool dirty = false;
        bool measured = false; // at _laidOutWidth; otherwise an estimate
        quint64 id = 0;
        int top = 0;
        int height = 0;
    };
    // An item and how far into it the top of the view lies.
    struct Anchor {
        int index = -1;
        int offset = 0;
        int height = 0;
    };
    int _itemWidth(const Item& item, int width) const;
    int _measure(int index, int width) const;
    // The item's height where it has no widget: estimated, or measured without an estimator.
    void _size(int index);
    QScrollBar* _scrollBar() const;
    int _viewTop() const;
    Anchor _anchor() const;
    // Scrolls so that the anchor's item is where it was; `scaled` keeps the offset in
    // proportion to the item's height (after a width change).
    void _keep(const Anchor& anchor, bool scaled = false);
    void _requestRelayout();
    void _relayoutAll();
    void _relayoutFrom(int index);
    void _fitHeight();
    void _place(const Item& item);
    // Gives widgets to the items in or near view, and takes them from the others.
    void _updateVisible();
    void _release(int index);
    void _trimSpare();
    int _indexAt(int y) const;

    QList<Item> _items;
    QList<QWidget*> _spare;
    QelMessageColumnDelegate* _delegate = nullptr;
    QPointer<QAbstractItemModel> _model;
    QWidget* _standIn = nullptr;
    bool _standInHasRow = false;
    quint64 _nextId = 0;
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

// How a column shows its model's rows: makes their widgets and measures them without one.
class QelMessageColumnDelegate {
public:
    virtual ~QelMessageColumnDelegate() = default;
    // Shows the row in `reuse` (a widget made for another row, or null) and returns the widget.
    virtual QWidget* bind(const QModelIndex& index, QWidget* reuse) = 0;
    // The row changed: its widget shows it again.
    virtual void update(QWidget* widget, const QModelIndex& index) { bind(index, widget); }
    // The row's height at the given width, without a widget.
    virtual int heightFor(const QModelIndex& index, int width) const = 0;
    // A cheap guess of that height (no layout), for the rows not near the view; negative: none,
    // every row is measured as it is added and at each width.
    virtual int estimatedHeightFor(const QModelIndex& index, int width) const {
        Q_UNUSED(index)
        Q_UNUSED(width)
        return -1;
    }
    virtual QelMessageColumn::Description describe(const QModelIndex& index) const {
        Q_UNUSED(index)
        return {};
    }
};
