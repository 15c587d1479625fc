/*
 * Stacks model rows vertically and keeps widgets only for those around the visible part. Model
 * signals edit the item list, _relayoutFrom() turns heights into top edges, and _updateVisible()
 * binds widgets inside the current window and takes them back outside it. Content changes are
 * gathered into one posted layout request that ends in relayoutNow(). Row inserts, relayouts and
 * the widget pass take an anchor before heights change and scroll back to it afterwards. Items
 * have no layout until _relayoutAll() has seen a positive width, and _updating keeps the moves and
 * resizes caused by a layout from re-entering the widget pass.
 */
#include "qel_gpt_app/widgets/qel_message_column.h"

#include "qel_gpt_app/widgets/qel_message_column_accessible.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace {
// Widgets kept for reuse beyond those in view.
constexpr int kSpareWidgets = 8;
} // namespace

QelMessageColumn::QelMessageColumn(QWidget* parent) : QWidget(parent) {
    QelMessageColumnAccessible::install();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // A resizable scroll area reads this flag from the size policy, not from hasHeightForWidth(),
    // before it asks for heightForWidth().
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void QelMessageColumn::setDelegate(QelMessageColumnDelegate* delegate) {
    _delegate = delegate;
}

void QelMessageColumn::setModel(QAbstractItemModel* model) {
    // Signals of the old model would otherwise go on editing a list that belongs to the new one.
    if (_model)
        _model->disconnect(this);
    _model = model;
    _clearItems();
    if (!_model)
        return;
    connect(_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { _onRowsInserted(first, last); });
    connect(_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { _onRowsRemoved(first, last); });
    connect(_model, &QAbstractItemModel::modelReset, this, &QelMessageColumn::_onModelReset);
    connect(_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                _onDataChanged(from.row(), to.row());
            });
    _insertItems(0, _model->rowCount());
}

QelMessageColumn::Description QelMessageColumn::describe(int index) const {
    if (index < 0 || index >= count() || !_delegate || !_model || index >= _model->rowCount())
        return {};
    return _delegate->describe(_model->index(index, 0));
}

QModelIndex QelMessageColumn::_rowIndex(int index) const {
    return _model ? _model->index(index, 0) : QModelIndex();
}

int QelMessageColumn::_estimateOf(int index, int width) const {
    // An item with its own widget has no estimate, so callers fall through to measuring that
    // widget.
    if (_items[index].own || !_delegate)
        return -1;
    return _delegate->estimatedHeightFor(_rowIndex(index), width);
}

void QelMessageColumn::_onRowsInserted(int first, int last) {
    // The stand-in shows the row appended while it waits for one.
    if (_standIn && !_standInHasRow && first == _standInIndex()) {
        _standInHasRow = true;
        ++first;
    }
    _insertItems(first, last - first + 1);
}

void QelMessageColumn::_onRowsRemoved(int first, int last) {
    // Goes from the last row down, so the indices still to be removed stay valid.
    for (int i = last; i >= first; --i) {
        if (_items[i].widget == _standIn) {
            _standIn = nullptr;
            _standInHasRow = false;
        }
        _removeItem(i);
    }
}

void QelMessageColumn::_onModelReset() {
    _clearItems();
    _insertItems(0, _model->rowCount());
}

void QelMessageColumn::_onDataChanged(int first, int last) {
    // Rows without a widget need nothing here: they are bound from the model and measured when
    // they come near the view.
    for (int i = std::max(first, _first); i <= last && i < std::min(_last, count()); ++i)
        if (_items[i].widget && !_items[i].own) {
            _delegate->update(_items[i].widget, _rowIndex(i));
            _items[i].dirty = true;
            _requestRelayout();
        }
}

int QelMessageColumn::_standInIndex() const {
    if (!_standIn)
        return -1;
    for (int i = count() - 1; i >= 0; --i)
        if (_items[i].widget == _standIn)
            return i;
    return -1;
}

void QelMessageColumn::setStandIn(QWidget* widget) {
    releaseStandIn();
    _standIn = widget;
    _standInHasRow = false;
    _insertOwnItem(count(), widget);
}

void QelMessageColumn::releaseStandIn() {
    const int at = _standInIndex();
    const bool hadRow = _standInHasRow;
    _standIn = nullptr;
    _standInHasRow = false;
    if (at < 0)
        return;
    // The row's own view goes in first: with the stand-in taken out first, the end of the
    // list would for a moment be the row before, and that would be bound and drawn.
    if (hadRow)
        _insertItems(at, 1);
    _removeItem(hadRow ? at + 1 : at);
}

quint64 QelMessageColumn::itemId(int index) const {
    // Ids are counted up before use and so start at 1, which leaves 0 to mean no such item.
    return index >= 0 && index < count() ? _items[index].id : 0;
}

int QelMessageColumn::indexOfItem(quint64 id) const {
    for (int i = 0; i < count(); ++i)
        if (_items[i].id == id)
            return i;
    return -1;
}

QRect QelMessageColumn::itemRect(int index) const {
    if (index < 0 || index >= count())
        return {};
    const Item& item = _items[index];
    const int w = item.own ? _itemWidth(item, _laidOutWidth) : std::min(width(), _maxItemWidth);
    return QRect((width() - w) / 2, item.top, w, item.height);
}

void QelMessageColumn::scrollToItem(int index) {
    if (index < 0 || index >= count())
        return;
    // Changes still waiting for their layout would leave the item's top and height out of date.
    relayoutNow();
    QWidget* viewport = parentWidget();
    auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
    if (!area)
        return;
    const Item& item = _items[index];
    QScrollBar* bar = area->verticalScrollBar();
    const int viewHeight = viewport->height();
    int value = bar->value();
    // With the view at 0 and 500 high, an item at 700 of height 100 gives 800 - 500 = 300, which
    // puts its bottom edge on the view's. An item already wholly in view leaves the value alone.
    if (item.top < value || item.height > viewHeight)
        value = item.top;
    else if (item.top + item.height > value + viewHeight)
        value = item.top + item.height - viewHeight;
    // As the user's own scrolling: a view following the end stops following it.
    bar->setSliderPosition(value);
    bar->triggerAction(QAbstractSlider::SliderMove);
    _updateVisible();
}

bool QelMessageColumn::isMeasured(int index) const {
    return index >= 0 && index < count() && _items[index].measured;
}

int QelMessageColumn::topIndex() const {
    return count() ? _indexAt(_viewTop()) : -1;
}

QWidget* QelMessageColumn::itemAt(int index) const {
    return index >= 0 && index < count() ? _items[index].widget : nullptr;
}

int QelMessageColumn::indexOf(const QWidget* item) const {
    // Items without a widget hold null too, so a null argument would match one of them.
    if (!item)
        return -1;
    for (int i = _first; i < std::min(_last, count()); ++i)
        if (_items[i].widget == item)
            return i;
    // Widgets of their own: the streamed answer, which is last.
    int own = _ownCount;
    // Counting down the own widgets ends the search early: with a single one at the end, a miss
    // costs one step rather than a walk over the whole list.
    for (int i = count() - 1; i >= 0 && own > 0; --i) {
        if (!_items[i].own)
            continue;
        --own;
        if (_items[i].widget == item)
            return i;
    }
    return -1;
}

int QelMessageColumn::widgetCount() const {
    int n = 0;
    // Spare widgets are still children but hidden, so they are not counted.
    for (const QObject* child : children())
        if (child->isWidgetType() && static_cast<const QWidget*>(child)->isVisibleTo(this))
            ++n;
    return n;
}

void QelMessageColumn::_insertItems(int index, int n) {
    if (n <= 0)
        return;
    index = std::clamp(index, 0, count());
    // Messages added above the view do not push what is read out of it.
    Anchor anchor = _anchor();
    // With the anchor at 3, two rows inserted at 1 move it to 5. An insert below the anchor moves
    // nothing above it, so -1 turns _keep() into a no-op.
    if (anchor.index >= index)
        anchor.index += n;
    else
        anchor.index = -1;
    _items.insert(index, n, Item{});
    for (int i = index; i < index + n; ++i)
        _items[i].id = ++_nextId;
    // The window shifts or grows with the insert: for [4, 8), three items at 2 give [7, 11), and
    // three at 6 give [4, 11). Widgets already bound thus stay inside the range that is searched
    // and released.
    if (index <= _first) {
        _first += n;
        _last += n;
    } else if (index < _last) {
        _last += n;
    }
    // Before the first layout the heights stay 0; _relayoutAll() sizes the items once there is a
    // width.
    if (_laidOutWidth <= 0)
        return;
    for (int i = index; i < index + n; ++i)
        _size(i);
    _relayoutFrom(index);
    _keep(anchor);
    _updateVisible();
}

void QelMessageColumn::_insertOwnItem(int index, QWidget* item) {
    index = std::clamp(index, 0, count());
    item->setParent(this);
    // The filter is how the column learns, through a LayoutRequest, that the widget's content
    // changed size.
    item->installEventFilter(this);
    Item entry;
    entry.widget = item;
    entry.own = true;
    entry.id = ++_nextId;
    _items.insert(index, entry);
    ++_ownCount;
    if (index <= _first) {
        ++_first;
        ++_last;
    } else if (index < _last) {
        ++_last;
    }
    if (_laidOutWidth > 0) {
        _items[index].height = _measure(index, _laidOutWidth);
        _items[index].measured = true;
        _relayoutFrom(index);
    }
    item->show();
    _updateVisible();
}

void QelMessageColumn::_removeItem(int index) {
    if (index < 0 || index >= count())
        return;
    if (_items[index].own) {
        QWidget* item = _items[index].widget;
        // deleteLater() leaves the widget alive until control is back in the event loop. Until
        // then it must neither be seen nor report layout changes for an item that is gone.
        item->removeEventFilter(this);
        item->hide();
        item->deleteLater();
        --_ownCount;
    } else {
        // A row's widget goes to the spares instead of being deleted, so this must come before the
        // item is removed from the list.
        _release(index);
    }
    _items.removeAt(index);
    if (index < _first) {
        --_first;
        --_last;
    } else if (index < _last) {
        --_last;
    }
    if (_laidOutWidth > 0) {
        _relayoutFrom(index);
        _updateVisible();
    }
    _trimSpare();
}

void QelMessageColumn::_clearItems() {
    for (int i = 0; i < count(); ++i) {
        Item& item = _items[i];
        if (item.own) {
            item.widget->removeEventFilter(this);
            item.widget->hide();
            item.widget->deleteLater();
        } else {
            _release(i);
        }
    }
    // _nextId is not reset, so an id kept from the old list cannot match a new item.
    _items.clear();
    _first = _last = 0;
    _ownCount = 0;
    _standIn = nullptr;
    _standInHasRow = false;
    _trimSpare();
    if (_total != 0) {
        _total = 0;
        updateGeometry();
    }
}

void QelMessageColumn::_release(int index) {
    Item& item = _items[index];
    if (!item.widget || item.own)
        return;
    QWidget* widget = item.widget;
    // The dirty mark can go with the widget, because binding measures the item again. The event
    // filter stays installed, ready for the next binding.
    item.widget = nullptr;
    item.dirty = false;
    widget->hide();
    _spare.append(widget);
}

void QelMessageColumn::_trimSpare() {
    // Drops the oldest from the front, while _updateVisible() takes the newest from the back. With
    // 11 spares, 3 are deleted.
    while (_spare.size() > kSpareWidgets) {
        QWidget* widget = _spare.takeFirst();
        widget->removeEventFilter(this);
        widget->deleteLater();
    }
}

void QelMessageColumn::setMaxItemWidth(int width) {
    _maxItemWidth = width;
    _relayoutAll();
}

void QelMessageColumn::setSpacing(int spacing) {
    _spacing = spacing;
    _relayoutAll();
}

int QelMessageColumn::itemTop(int index) const {
    return index >= 0 && index < count() ? _items[index].top : -1;
}

bool QelMessageColumn::isAtEnd() const {
    const QWidget* view = parentWidget();
    // The scroll area moves the column up, so -y() is the top of the view. With y at -1499, a view
    // of 500 and a column of 2000, the bottom is 1999, which the one pixel of tolerance accepts as
    // the end.
    const int viewBottom = view ? -y() + view->height() : height();
    return viewBottom >= height() - 1;
}

int QelMessageColumn::_itemWidth(const Item& item, int width) const {
    // Only a widget of its own brings its own maximum width into play; rows follow the column's
    // limit alone.
    const int most =
        item.own ? std::min(_maxItemWidth, item.widget->maximumWidth()) : _maxItemWidth;
    return std::min(width, most);
}

int QelMessageColumn::_measure(int index, int width) const {
    const Item& item = _items[index];
    // Expects the column's width and narrows it here, whereas _estimateOf() expects the item's
    // width already narrowed.
    const int w = _itemWidth(item, width);
    if (QWidget* widget = item.widget) {
        const int h =
            widget->hasHeightForWidth() ? widget->heightForWidth(w) : widget->sizeHint().height();
        return std::max(h, widget->minimumHeight());
    }
    return _delegate && _model ? _delegate->heightFor(_rowIndex(index), w) : 0;
}

void QelMessageColumn::_size(int index) {
    Item& item = _items[index];
    const int estimate = _estimateOf(index, _itemWidth(item, _laidOutWidth));
    // Zero counts as a valid estimate; only a negative one leads to measuring.
    item.measured = estimate < 0;
    item.height = estimate >= 0 ? estimate : _measure(index, _laidOutWidth);
}

QScrollBar* QelMessageColumn::_scrollBar() const {
    const QWidget* viewport = parentWidget();
    auto* area = qobject_cast<QScrollArea*>(viewport ? viewport->parentWidget() : nullptr);
    // Null unless the column is the area's own widget. Callers take null to mean that there is no
    // scroll position to keep.
    return area && area->widget() == this ? area->verticalScrollBar() : nullptr;
}

int QelMessageColumn::_viewTop() const {
    return parentWidget() ? -y() : 0;
}

QelMessageColumn::Anchor QelMessageColumn::_anchor() const {
    if (_laidOutWidth <= 0 || count() == 0 || !_scrollBar())
        return {};
    // The first message in view whose height is known stays put while the estimated ones
    // around it are measured: scrolling up onto estimates, the text just read stays in view.
    const int viewTop = _viewTop();
    const int viewBottom = viewTop + parentWidget()->height();
    int index = _indexAt(viewTop);
    for (int i = index; i < count() && _items[i].top < viewBottom; ++i)
        if (_items[i].measured) {
            index = i;
            break;
        }
    // The offset is negative when the anchor starts below the view's top: with the view at 300, an
    // item at 250 gives 50 and one at 420 gives -120.
    return {index, viewTop - _items[index].top, _items[index].height};
}

void QelMessageColumn::_keep(const Anchor& anchor, bool scaled) {
    if (anchor.index < 0 || anchor.index >= count())
        return;
    QScrollBar* bar = _scrollBar();
    if (!bar)
        return;
    const Item& item = _items[anchor.index];
    int offset = anchor.offset;
    // An offset of 50 into an item that grows from 100 to 200 becomes 100. The product is 64-bit
    // so that tall items do not overflow it.
    if (scaled && anchor.height > 0)
        offset = int(qint64(offset) * item.height / anchor.height);
    const int wanted = std::max(0, item.top + offset);
    if (wanted == _viewTop())
        return;
    // The bar clamps to its range, so the column must have its new height before the value is set.
    _fitHeight();
    bar->setValue(wanted);
}

int QelMessageColumn::heightForWidth(int width) const {
    // Measuring every message at a width the column does not have (the scroll area asks while
    // its scroll bar comes or goes) would cost a pass over all of them: the height at the
    // present width stands in until the column is resized.
    if (width == _laidOutWidth || (_laidOutWidth > 0 && count() > 0))
        return _total;
    int total = 0;
    for (int i = 0; i < count(); ++i) {
        const int w = _itemWidth(_items[i], width);
        const int estimate = _estimateOf(i, w);
        total += (estimate >= 0 ? estimate : _measure(i, width)) + _spacing;
    }
    // Each item added its spacing, and the one after the last is taken off: three items of 40 with
    // spacing 10 give 150 - 10 = 140. An empty column gives 0 rather than a negative height.
    return std::max(0, total - _spacing);
}

QSize QelMessageColumn::sizeHint() const {
    const int w = _laidOutWidth > 0 ? _laidOutWidth : 600;
    return QSize(w, heightForWidth(w));
}

void QelMessageColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A change of height alone leaves the item heights valid and only alters which items are in
    // view.
    if (event->size().width() != _laidOutWidth)
        _relayoutAll();
    else
        _updateVisible();
}

void QelMessageColumn::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    _updateVisible(); // scrolled
}

bool QelMessageColumn::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        // A taller or shorter view shows other items even though the column itself has not moved.
        if (event->type() == QEvent::Resize)
            _updateVisible();
        return QWidget::eventFilter(watched, event);
    }
    // An item posts itself a layout request when its content changed size.
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType()) {
        const int index = indexOf(static_cast<QWidget*>(watched));
        if (index >= 0) {
            _items[index].dirty = true;
            _requestRelayout();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool QelMessageColumn::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::LayoutRequest:
        // Cleared before the layout, so that a change arising during it can post a request of its
        // own.
        _pending = false;
        relayoutNow();
        return true;
    case QEvent::ParentAboutToChange:
        // The old parent can still be reached only at this point; after the change its filter
        // could no longer be removed from here.
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
        break;
    case QEvent::ParentChange:
        if (parentWidget())
            parentWidget()->installEventFilter(this); // the height of the view
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void QelMessageColumn::_requestRelayout() {
    // However many items change in one turn of the event loop, a single event is posted for them.
    if (_pending)
        return;
    _pending = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void QelMessageColumn::relayoutNow() {
    if (_laidOutWidth <= 0)
        return;
    // Must be taken before any height changes, since it records where the view lies in the old
    // layout. A request already posted still arrives after a direct call, and finds those items no
    // longer dirty.
    const Anchor anchor = _anchor();
    // The lowest index whose height changed; count() stands for none. Items above it keep their
    // tops, so the layout can start there.
    int first = count();
    auto check = [&](int i) {
        Item& item = _items[i];
        if (!item.dirty)
            return;
        item.dirty = false;
        item.measured = true;
        const int height = _measure(i, _laidOutWidth);
        if (height != item.height) {
            item.height = height;
            first = std::min(first, i);
        }
    };
    for (int i = _first; i < std::min(_last, count()); ++i)
        check(i);
    // Widgets of their own lie anywhere, but in practice last.
    int own = _ownCount;
    for (int i = count() - 1; i >= 0 && own > 0; --i) {
        if (!_items[i].own)
            continue;
        --own;
        // Items inside the window were checked by the loop before.
        if (i < _first || i >= _last)
            check(i);
    }
    if (first < count()) {
        // No widgets change hands while the view is out of place for a moment.
        const bool updating = std::exchange(_updating, true);
        _relayoutFrom(first);
        _keep(anchor);
        _updating = updating;
        _updateVisible();
    }
}

void QelMessageColumn::_relayoutAll() {
    const Anchor anchor = _anchor();
    const int before = _laidOutWidth;
    // The anchor above relies on the old width and layout, so the new width is stored only after
    // it is taken.
    _laidOutWidth = width();
    if (_laidOutWidth <= 0)
        return;
    for (int i = 0; i < count(); ++i) {
        Item& item = _items[i];
        item.dirty = false;
        // Only what is in or near the view is measured again: the rest is its height scaled
        // by how its estimate changes with the width, and is measured once it comes near.
        const bool near = item.own || (item.widget && i >= _first && i < _last);
        const int now = near ? -1 : _estimateOf(i, _itemWidth(item, _laidOutWidth));
        if (now < 0) {
            item.height = _measure(i, _laidOutWidth);
            item.measured = true;
        } else if (item.measured && before > 0) {
            // A height of 300 measured where the estimate was 200 becomes 375 when the estimate is
            // now 250. That keeps what the measurement knew beyond the estimate, but the result
            // counts as an estimate again.
            const int was = _estimateOf(i, _itemWidth(item, before));
            if (was > 0)
                item.height = int(qint64(item.height) * now / was);
            else
                item.height = now;
            item.measured = false;
        } else {
            item.height = now;
            item.measured = false;
        }
    }
    const bool updating = std::exchange(_updating, true);
    _relayoutFrom(0);
    _keep(anchor, true);
    _updating = updating;
    _updateVisible();
}

void QelMessageColumn::_relayoutFrom(int index) {
    // Relies on the item before being placed correctly, so callers pass the lowest index that
    // changed.
    int top = index > 0 ? _items[index - 1].top + _items[index - 1].height + _spacing : 0;
    for (int i = index; i < count(); ++i) {
        Item& item = _items[i];
        item.top = top;
        if (item.widget)
            _place(item);
        top += item.height + _spacing;
    }
    const int total = count() ? top - _spacing : 0;
    if (total != _total) {
        // Stored before updateGeometry(), because the size hint is answered from _total.
        _total = total;
        updateGeometry();
        _fitHeight();
    }
}

void QelMessageColumn::_fitHeight() {
    // In a scroll area, the range follows at once rather than on the next turn of the event
    // loop: the view is kept in place, or taken to the end, against the heights of now.
    if (!_scrollBar() || !isVisible())
        return;
    // At least the height of the view, so a column with little content still fills it.
    const int fitted = std::max(_total, parentWidget()->height());
    if (height() != fitted)
        resize(width(), fitted);
}

void QelMessageColumn::_place(const Item& item) {
    const int w = _itemWidth(item, _laidOutWidth);
    // Centres the item: 600 wide in a column of 1000 gives an x of 200.
    item.widget->setGeometry((_laidOutWidth - w) / 2, item.top, w, item.height);
}

int QelMessageColumn::_indexAt(int y) const {
    // Finds the last item whose top is at or above y, which needs the tops in ascending order.
    // With tops 0, 110 and 220, y = 150 gives 1, and the spacing below an item counts as part of
    // it. A y above the first item gives 0, as does an empty list, so callers check count()
    // themselves.
    const auto it = std::upper_bound(_items.begin(), _items.end(), y,
                                     [](int at, const Item& item) { return at < item.top; });
    return std::max(0, int(it - _items.begin()) - 1);
}

void QelMessageColumn::_updateVisible() {
    if (_updating || _laidOutWidth <= 0 || !_delegate || !_model)
        return;
    _updating = true;
    bool refinedAny = false;
    const QWidget* view = parentWidget();
    const int viewHeight = view ? view->height() : height();
    // Half a view is added on both sides, so widgets exist shortly before they scroll in: a view
    // of 600 at 1000 covers 700 to 1900.
    const int margin = viewHeight / 2;
    // Heights found when a widget is made may move the items, and the view with them to keep
    // the item at its top still: a few passes settle it.
    for (int pass = 0; pass < 4; ++pass) {
        const int viewTop = _viewTop();
        const Anchor anchor = _anchor();
        const int from = count() ? _indexAt(viewTop - margin) : 0;
        const int to =
            count() ? std::min(count(), _indexAt(viewTop + viewHeight + margin) + 1) : 0;
        // Releasing comes before binding, so widgets that just left the window can be reused for
        // the rows entering it.
        for (int i = _first; i < std::min(_last, count()); ++i)
            if (i < from || i >= to)
                _release(i);
        _first = from;
        _last = to;
        int moved = count();
        for (int i = from; i < to; ++i) {
            Item& item = _items[i];
            if (item.widget)
                continue;
            QWidget* reuse = _spare.isEmpty() ? nullptr : _spare.takeLast();
            QWidget* widget = _delegate->bind(_rowIndex(i), reuse);
            // The delegate may decline the offered widget and return another; the column then
            // disposes of the one it had taken from the spares.
            if (widget != reuse && reuse) {
                reuse->removeEventFilter(this);
                reuse->deleteLater();
            }
            // A reused widget is already a child with the filter installed; only a new one needs
            // both.
            if (widget->parentWidget() != this) {
                widget->setParent(this);
                widget->installEventFilter(this);
            }
            item.widget = widget;
            // Read before the flag is set: it notes whether an estimate was replaced, even if the
            // measured height came out the same.
            refinedAny = refinedAny || !item.measured;
            item.measured = true;
            const int height = _measure(i, _laidOutWidth);
            if (height != item.height) {
                item.height = height;
                moved = std::min(moved, i);
            }
            _place(item);
            widget->show();
        }
        // No height changed, so the items and the view are where this pass assumed them to be, and
        // another pass would find the same window.
        if (moved == count())
            break;
        _relayoutFrom(moved);
        _keep(anchor);
    }
    _trimSpare();
    _updating = false;
    // Emitted after _updating is cleared, so a slot that scrolls or lays out again gets a full
    // pass.
    if (refinedAny)
        emit refined();
}
