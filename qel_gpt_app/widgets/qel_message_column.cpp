#include "qel_gpt_app/widgets/qel_message_column.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>

namespace {
// Widgets kept for reuse beyond those in view.
constexpr int kSpareWidgets = 8;
// Estimated items measured per turn of the event loop: a few milliseconds of layout.
constexpr int kRefineBatch = 48;
// A frame or two: what is in view is painted first.
constexpr int kFirstRefineDelayMs = 40;
} // namespace

QelMessageColumn::QelMessageColumn(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void QelMessageColumn::setDelegate(Bind bind, Measure measure) {
    _bind = std::move(bind);
    _measureItem = std::move(measure);
}

QWidget* QelMessageColumn::itemAt(int index) const {
    return index >= 0 && index < count() ? _items[index].widget : nullptr;
}

int QelMessageColumn::indexOf(const QWidget* item) const {
    if (!item)
        return -1;
    for (int i = _first; i < std::min(_last, count()); ++i)
        if (_items[i].widget == item)
            return i;
    // Widgets of their own: the streamed answer, which is last.
    int own = _ownCount;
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
    for (const QObject* child : children())
        if (child->isWidgetType() && static_cast<const QWidget*>(child)->isVisibleTo(this))
            ++n;
    return n;
}

void QelMessageColumn::insertItems(int index, int n) {
    if (n <= 0)
        return;
    index = std::clamp(index, 0, count());
    _items.insert(index, n, Item{});
    if (index <= _first) {
        _first += n;
        _last += n;
    } else if (index < _last) {
        _last += n;
    }
    if (_laidOutWidth <= 0)
        return;
    for (int i = index; i < index + n; ++i)
        _items[i].height = _measure(i, _laidOutWidth);
    _relayoutFrom(index);
    _updateVisible();
}

void QelMessageColumn::insertItem(int index, QWidget* item) {
    index = std::clamp(index, 0, count());
    item->setParent(this);
    item->installEventFilter(this);
    Item entry;
    entry.widget = item;
    entry.own = true;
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
        _relayoutFrom(index);
    }
    item->show();
    _updateVisible();
}

void QelMessageColumn::removeItem(int index) {
    if (index < 0 || index >= count())
        return;
    if (_items[index].own) {
        QWidget* item = _items[index].widget;
        item->removeEventFilter(this);
        item->hide();
        item->deleteLater();
        --_ownCount;
    } else {
        _release(index);
    }
    if (_items[index].estimated)
        --_estimated;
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

void QelMessageColumn::clearItems() {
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
    _items.clear();
    _first = _last = 0;
    _ownCount = 0;
    _estimated = 0;
    _refineCursor = -1;
    _trimSpare();
    if (_total != 0) {
        _total = 0;
        updateGeometry();
    }
}

void QelMessageColumn::resetItems(int count) {
    clearItems();
    if (count <= 0)
        return;
    _items.insert(0, count, Item{});
    if (_laidOutWidth <= 0)
        return; // measured when the column gets its width
    if (!_estimate) {
        for (int i = 0; i < count; ++i)
            _items[i].height = _measure(i, _laidOutWidth);
        _relayoutFrom(0);
        _updateVisible();
        return;
    }
    // The end is what shows first: measured exactly, about two screens of it.
    const QWidget* view = parentWidget();
    const int screens = 2 * (view ? view->height() : height());
    int exact = 0;
    int i = count - 1;
    for (; i >= 0 && exact < screens; --i) {
        _items[i].height = _measure(i, _laidOutWidth);
        exact += _items[i].height + _spacing;
    }
    for (; i >= 0; --i) {
        _items[i].height = _estimate(i, std::min(_laidOutWidth, _maxItemWidth));
        _items[i].estimated = true;
        ++_estimated;
    }
    _refineCursor = _estimated - 1;
    _relayoutFrom(0);
    _updateVisible();
    if (_estimated > 0 && !_refineScheduled) {
        _refineScheduled = true;
        // The first frame is painted before any of the rest is measured.
        QTimer::singleShot(kFirstRefineDelayMs, this, &QelMessageColumn::_refineBatch);
    }
}

void QelMessageColumn::_refineBatch() {
    _refineScheduled = false;
    if (_estimated <= 0 || _laidOutWidth <= 0)
        return;
    _refineCursor = std::min(_refineCursor, count() - 1);
    int first = count();
    int done = 0;
    for (; _refineCursor >= 0 && done < kRefineBatch; --_refineCursor) {
        Item& item = _items[_refineCursor];
        if (!item.estimated)
            continue;
        item.estimated = false;
        --_estimated;
        ++done;
        if (item.widget)
            continue; // measured when it was bound
        const int height = _measure(_refineCursor, _laidOutWidth);
        if (height != item.height) {
            item.height = height;
            first = std::min(first, _refineCursor);
        }
    }
    if (_refineCursor < 0)
        _estimated = 0; // items moved meanwhile: whatever is left was measured when bound
    if (first < count()) {
        _relayoutFrom(first);
        _updateVisible();
    }
    emit refined();
    if (_estimated > 0) {
        _refineScheduled = true;
        QTimer::singleShot(0, this, &QelMessageColumn::_refineBatch);
    }
}

void QelMessageColumn::_release(int index) {
    Item& item = _items[index];
    if (!item.widget || item.own)
        return;
    QWidget* widget = item.widget;
    item.widget = nullptr;
    item.dirty = false;
    widget->hide();
    _spare.append(widget);
}

void QelMessageColumn::_trimSpare() {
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
    const int viewBottom = view ? -y() + view->height() : height();
    return viewBottom >= height() - 1;
}

int QelMessageColumn::_itemWidth(const Item& item, int width) const {
    const int most =
        item.own ? std::min(_maxItemWidth, item.widget->maximumWidth()) : _maxItemWidth;
    return std::min(width, most);
}

int QelMessageColumn::_measure(int index, int width) const {
    const Item& item = _items[index];
    const int w = _itemWidth(item, width);
    if (QWidget* widget = item.widget) {
        const int h =
            widget->hasHeightForWidth() ? widget->heightForWidth(w) : widget->sizeHint().height();
        return std::max(h, widget->minimumHeight());
    }
    return _measureItem ? _measureItem(index, w) : 0;
}

int QelMessageColumn::heightForWidth(int width) const {
    // Measuring every message at a width the column does not have (the scroll area asks while
    // its scroll bar comes or goes) would cost a pass over all of them: the height at the
    // present width stands in until the column is resized.
    if (width == _laidOutWidth || (_laidOutWidth > 0 && count() > 0))
        return _total;
    int total = 0;
    for (int i = 0; i < count(); ++i)
        total += _measure(i, width) + _spacing;
    return std::max(0, total - _spacing);
}

QSize QelMessageColumn::sizeHint() const {
    const int w = _laidOutWidth > 0 ? _laidOutWidth : 600;
    return QSize(w, heightForWidth(w));
}

void QelMessageColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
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
        _pending = false;
        relayoutNow();
        return true;
    case QEvent::ParentAboutToChange:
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
    if (_pending)
        return;
    _pending = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void QelMessageColumn::relayoutNow() {
    if (_laidOutWidth <= 0)
        return;
    int first = count();
    auto check = [&](int i) {
        Item& item = _items[i];
        if (!item.dirty)
            return;
        item.dirty = false;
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
        if (i < _first || i >= _last)
            check(i);
    }
    if (first < count()) {
        _relayoutFrom(first);
        _updateVisible();
    }
}

void QelMessageColumn::_relayoutAll() {
    _laidOutWidth = width();
    if (_laidOutWidth <= 0)
        return;
    for (int i = 0; i < count(); ++i) {
        _items[i].dirty = false;
        _items[i].height = _items[i].estimated && _estimate
                               ? _estimate(i, std::min(_laidOutWidth, _maxItemWidth))
                               : _measure(i, _laidOutWidth);
    }
    _relayoutFrom(0);
    _updateVisible();
}

void QelMessageColumn::_relayoutFrom(int index) {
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
        _total = total;
        updateGeometry();
    }
}

void QelMessageColumn::_place(const Item& item) {
    const int w = _itemWidth(item, _laidOutWidth);
    item.widget->setGeometry((_laidOutWidth - w) / 2, item.top, w, item.height);
}

int QelMessageColumn::_indexAt(int y) const {
    const auto it = std::upper_bound(_items.begin(), _items.end(), y,
                                     [](int at, const Item& item) { return at < item.top; });
    return std::max(0, int(it - _items.begin()) - 1);
}

void QelMessageColumn::_updateVisible() {
    if (_updating || _laidOutWidth <= 0 || !_bind)
        return;
    _updating = true;
    const QWidget* view = parentWidget();
    const int viewTop = view ? -y() : 0;
    const int viewHeight = view ? view->height() : height();
    const int margin = viewHeight / 2;
    // Heights found when a widget is made may move the items: a second pass settles it.
    for (int pass = 0; pass < 2; ++pass) {
        const int from = count() ? _indexAt(viewTop - margin) : 0;
        const int to =
            count() ? std::min(count(), _indexAt(viewTop + viewHeight + margin) + 1) : 0;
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
            QWidget* widget = _bind(i, reuse);
            if (widget != reuse && reuse) {
                reuse->removeEventFilter(this);
                reuse->deleteLater();
            }
            if (widget->parentWidget() != this) {
                widget->setParent(this);
                widget->installEventFilter(this);
            }
            item.widget = widget;
            if (item.estimated) {
                item.estimated = false;
                --_estimated;
            }
            const int height = _measure(i, _laidOutWidth);
            if (height != item.height) {
                item.height = height;
                moved = std::min(moved, i);
            }
            _place(item);
            widget->show();
        }
        if (moved == count())
            break;
        _relayoutFrom(moved);
    }
    _trimSpare();
    _updating = false;
}
