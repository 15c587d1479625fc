/*
 * Answers a reader's questions about the message column as a list with one child per item.
 * Children without a widget are registered with Qt when first asked for, and their ids are kept in
 * _items by item id, so a repeated request gets the same object. Qt reaches this class through the
 * factory that install() adds.
 */
#include "qel_gpt_app/widgets/qel_message_column_accessible.h"

#include "qel_gpt_app/widgets/qel_message_column.h"
#include "qel_gpt_app/widgets/qel_message_item_accessible.h"

namespace {

// Qt tries a factory with the class names up an object's hierarchy; null leaves the object to
// other factories.
QAccessibleInterface* columnFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QelMessageColumn"))
        if (auto* column = qobject_cast<QelMessageColumn*>(object))
            return new QelMessageColumnAccessible(column);
    return nullptr;
}

} // namespace

QelMessageColumnAccessible::QelMessageColumnAccessible(QelMessageColumn* column)
    : QAccessibleWidget(column, QAccessible::List) {}

QelMessageColumnAccessible::~QelMessageColumnAccessible() {
    // These interfaces have no QObject whose destruction would make Qt drop them, so they are
    // deleted here by id.
    for (QAccessible::Id id : std::as_const(_items))
        QAccessible::deleteAccessibleInterface(id);
}

void QelMessageColumnAccessible::install() {
    // The initializer of a static local runs once, so later calls add no second factory.
    static const bool installed = [] {
        QAccessible::installFactory(columnFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

QelMessageColumn* QelMessageColumnAccessible::column() const {
    return static_cast<QelMessageColumn*>(widget());
}

int QelMessageColumnAccessible::childCount() const {
    return column()->count();
}

QAccessibleInterface* QelMessageColumnAccessible::child(int index) const {
    QelMessageColumn* c = column();
    if (index < 0 || index >= c->count())
        return nullptr;
    if (QWidget* shown = c->itemAt(index))
        return QAccessible::queryAccessibleInterface(shown);
    // The key is the item's id, not its row, as rows shift when messages come and go.
    const quint64 id = c->itemId(index);
    auto it = _items.find(id);
    if (it != _items.end()) {
        if (QAccessibleInterface* iface = QAccessible::accessibleInterface(it.value()))
            return iface;
        // Qt no longer knows the id, so the stale entry goes and a new interface is made below.
        _items.erase(it);
    }
    // Those of items that are gone are let go once they pile up.
    if (_items.size() > c->count() + 64) {
        // With 10 items the sweep starts at 75 entries, since 74 is not more than 10 + 64. erase()
        // already returns the next entry, so the iterator moves by hand just for those kept.
        for (auto old = _items.begin(); old != _items.end();) {
            if (c->indexOfItem(old.key()) < 0) {
                QAccessible::deleteAccessibleInterface(old.value());
                old = _items.erase(old);
            } else {
                ++old;
            }
        }
    }
    auto* item = new QelMessageItemAccessible(c, id, QelMessageItemAccessible::Part::section);
    _items.insert(id, QAccessible::registerAccessibleInterface(item));
    return item;
}

int QelMessageColumnAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child)
        return -1;
    if (auto* widget = qobject_cast<QWidget*>(child->object()))
        return column()->indexOf(widget);
    // A section of the list; its parts are the section's children.
    auto* item = dynamic_cast<const QelMessageItemAccessible*>(child);
    if (item && item->part() == QelMessageItemAccessible::Part::section)
        return item->index();
    return -1;
}

QAccessibleInterface* QelMessageColumnAccessible::childAt(int x, int y) const {
    QelMessageColumn* c = column();
    // Readers ask in screen coordinates, while itemRect() is compared in the column's own. A point
    // in no item's rectangle gives null.
    const QPoint local = c->mapFromGlobal(QPoint(x, y));
    for (int i = 0; i < c->count(); ++i)
        if (c->itemRect(i).contains(local))
            return child(i);
    return nullptr;
}
