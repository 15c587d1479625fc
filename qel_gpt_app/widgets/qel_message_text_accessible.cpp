/*
 * Gives a label's text to readers as a read-only paragraph: interface_cast() offers the text
 * interface, readableText() fetches the label's current text for it, and text() withholds the
 * name.
 */
#include "qel_gpt_app/widgets/qel_message_text_accessible.h"

#include <QLabel>

QelMessageTextAccessible::QelMessageTextAccessible(QLabel* label)
    : QAccessibleWidget(label, QAccessible::Paragraph) {}

void* QelMessageTextAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    // Other interfaces, such as actions, remain those of the base class.
    return QAccessibleWidget::interface_cast(type);
}

QString QelMessageTextAccessible::text(QAccessible::Text t) const {
    // The text is the paragraph's content, not its name: said once, not twice.
    if (t == QAccessible::Name)
        return QString();
    return QAccessibleWidget::text(t);
}

QAccessible::State QelMessageTextAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    // Added to the flags the widget already reports, such as its focus.
    s.readOnly = true;
    s.selectableText = true;
    s.multiLine = true;
    return s;
}

QString QelMessageTextAccessible::readableText() const {
    return static_cast<QLabel*>(widget())->text();
}
