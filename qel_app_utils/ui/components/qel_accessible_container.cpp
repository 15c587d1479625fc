#include "qel_app_utils/ui/components/qel_accessible_container.h"

#include "qel_app_utils/ui/components/qel_focus_ring.h"

#include <QFocusFrame>
#include <QLayout>
#include <QMenu>
#include <QSet>
#include <QWidget>

QelAccessibleContainer::QelAccessibleContainer(QWidget* widget, QAccessible::Role role,
                                               const QString& name)
    : QAccessibleWidget(widget, role, name) {}

namespace {

// The widgets of a layout in its order, nested layouts in their place.
void inLayoutOrder(const QLayout* layout, QList<QWidget*>& widgets) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget())
            widgets.append(w);
        else if (const QLayout* inner = item->layout())
            inLayoutOrder(inner, widgets);
    }
}

} // namespace

QList<QWidget*> QelAccessibleContainer::shownChildren(const QWidget* widget) {
    // In the order of the screen where a layout places them (widgets added later to a
    // layout's middle come last among the children), then those placed otherwise.
    QList<QWidget*> ordered;
    if (const QLayout* layout = widget->layout())
        inLayoutOrder(layout, ordered);
    QList<QObject*> all;
    QSet<const QObject*> placed; // long lists: asked for each child, this stays linear
    for (QWidget* w : std::as_const(ordered))
        if (w->parent() == widget && !placed.contains(w)) {
            all.append(w);
            placed.insert(w);
        }
    for (QObject* object : widget->children())
        if (!placed.contains(object))
            all.append(object);
    QList<QWidget*> shown;
    for (QObject* object : std::as_const(all)) {
        if (!object->isWidgetType())
            continue;
        auto* child = static_cast<QWidget*>(object);
        // As Qt leaves out: windows, focus frames (ours too), menus, its own helpers.
        if (child->isHidden() || child->isWindow() || qobject_cast<QFocusFrame*>(child) ||
            qobject_cast<QelFocusRing*>(child) || qobject_cast<QMenu*>(child) ||
            child->objectName() == QLatin1String("qt_rubberband"))
            continue;
        shown.append(child);
    }
    return shown;
}

QList<QWidget*> QelAccessibleContainer::childWidgets() const {
    return shownChildren(widget());
}

int QelAccessibleContainer::childCount() const {
    return int(childWidgets().size());
}

QAccessibleInterface* QelAccessibleContainer::child(int index) const {
    const QList<QWidget*> children = childWidgets();
    if (index < 0 || index >= children.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(children.at(index));
}

int QelAccessibleContainer::indexOfChild(const QAccessibleInterface* child) const {
    if (!child)
        return -1;
    return int(childWidgets().indexOf(qobject_cast<QWidget*>(child->object())));
}

QAccessibleInterface* QelAccessibleContainer::childAt(int x, int y) const {
    const QList<QWidget*> children = childWidgets();
    for (QWidget* child : children) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(child);
        if (iface && iface->rect().contains(x, y))
            return iface;
    }
    return nullptr;
}
