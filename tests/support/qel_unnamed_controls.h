#pragma once

#include <QAccessible>
#include <QStringList>
#include <QWidget>

#include <functional>

// The visible controls under root that a screen reader would find without a name (by object
// name), for a part of a page that the accessibility walk of the screens does not reach.
inline QStringList qelUnnamedControls(QWidget* root) {
    QStringList unnamed;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* iface) {
        if (!iface || !iface->isValid() || iface->state().invisible)
            return;
        switch (iface->role()) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::EditableText:
        case QAccessible::ComboBox:
        case QAccessible::List:
            if (iface->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << (iface->object() ? iface->object()->objectName() : QString("?"));
            break;
        default:
            break;
        }
        for (int i = 0; i < iface->childCount(); ++i)
            walk(iface->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(root));
    return unnamed;
}
