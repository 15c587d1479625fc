#include "qel_gpt_app/widgets/qel_message_column.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>

#include <algorithm>

QelMessageColumn::QelMessageColumn(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QWidget* QelMessageColumn::itemAt(int index) const {
    return index >= 0 && index < count() ? _items[index].widget : nullptr;
}

int QelMessageColumn::indexOf(const QWidget* item) const {
    // Searched from the end: the items that change are the latest ones.
    for (int i = count() - 1; i >= 0; --i)
        if (_items[i].widget == item)
            return i;
    return -1;
}

void QelMessageColumn::insertItem(int index, QWidget* item) {
    index = std::clamp(index, 0, count());
    item->setParent(this);
    item->installEventFilter(this);
    _items.insert(index, Item{item});
    if (_laidOutWidth > 0) {
        _items[index].height = _measure(item, _laidOutWidth);
        _relayoutFrom(index);
    }
    item->show();
}

void QelMessageColumn::removeItem(int index) {
    if (index < 0 || index >= count())
        return;
    QWidget* item = _items[index].widget;
    _items.removeAt(index);
    _dirty.remove(item);
    item->removeEventFilter(this);
    item->hide();
    item->deleteLater();
    if (_laidOutWidth > 0)
        _relayoutFrom(index);
}

void QelMessageColumn::setMaxItemWidth(int width) {
    _maxItemWidth = width;
    _relayoutAll();
}

void QelMessageColumn::setSpacing(int spacing) {
    _spacing = spacing;
    _relayoutAll();
}

int QelMessageColumn::_itemWidth(const QWidget* item, int width) const {
    return std::min({width, _maxItemWidth, item->maximumWidth()});
}

int QelMessageColumn::_measure(QWidget* item, int width) const {
    const int w = _itemWidth(item, width);
    const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
    return std::max(h, item->minimumHeight());
}

int QelMessageColumn::heightForWidth(int width) const {
    if (width == _laidOutWidth)
        return _total;
    int total = 0;
    for (const Item& item : _items)
        total += _measure(item.widget, width) + _spacing;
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
}

bool QelMessageColumn::eventFilter(QObject* watched, QEvent* event) {
    // An item posts itself a layout request when its content changed size.
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType()) {
        _dirty.insert(static_cast<QWidget*>(watched));
        _requestRelayout();
    }
    return QWidget::eventFilter(watched, event);
}

bool QelMessageColumn::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        _pending = false;
        relayoutNow();
        return true;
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
    if (_laidOutWidth <= 0 || _dirty.isEmpty())
        return;
    int first = count();
    for (QWidget* widget : std::as_const(_dirty)) {
        const int index = indexOf(widget);
        if (index < 0)
            continue;
        const int height = _measure(widget, _laidOutWidth);
        if (height != _items[index].height) {
            _items[index].height = height;
            first = std::min(first, index);
        }
    }
    _dirty.clear();
    if (first < count())
        _relayoutFrom(first);
}

void QelMessageColumn::_relayoutAll() {
    _laidOutWidth = width();
    _dirty.clear();
    if (_laidOutWidth <= 0)
        return;
    for (Item& item : _items)
        item.height = _measure(item.widget, _laidOutWidth);
    _relayoutFrom(0);
}

void QelMessageColumn::_relayoutFrom(int index) {
    int top = index > 0 ? _items[index - 1].top + _items[index - 1].height + _spacing : 0;
    for (int i = index; i < count(); ++i) {
        _items[i].top = top;
        _place(_items[i]);
        top += _items[i].height + _spacing;
    }
    const int total = count() ? top - _spacing : 0;
    if (total != _total) {
        _total = total;
        updateGeometry();
    }
}

void QelMessageColumn::_place(const Item& item) {
    const int w = _itemWidth(item.widget, _laidOutWidth);
    item.widget->setGeometry((_laidOutWidth - w) / 2, item.top, w, item.height);
}
