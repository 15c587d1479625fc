/*
 * Presents a chat message widget to assistive tools as a section named after the role of its
 * message. One factory, registered by install(), makes both this section and the separate
 * interface for the label that holds the message's text. The section takes its children from the
 * generic container and drops those its name already covers or that carry no text.
 */
#include "qel_gpt_app/widgets/qel_message_accessible.h"

#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_message_text_accessible.h"

#include <QLabel>

namespace {

QAccessibleInterface* messageFactory(const QString& className, QObject* object) {
    // Qt asks with the object's own class name and then with those of its base classes. Null
    // leaves the object to other factories.
    if (className == QLatin1String("QelChatMessageWidget"))
        if (auto* view = qobject_cast<QelChatMessageWidget*>(object))
            return new QelMessageAccessible(view);
    // The text label of a message (the user's own text).
    if (className == QLatin1String("QLabel") &&
        object->objectName() == QLatin1String("qelChatMessageText") &&
        qobject_cast<QelChatMessageWidget*>(object->parent()))
        return new QelMessageTextAccessible(static_cast<QLabel*>(object));
    return nullptr;
}

} // namespace

QelMessageAccessible::QelMessageAccessible(QelChatMessageWidget* view)
    : QelAccessibleContainer(view, QAccessible::Section) {}

void QelMessageAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(messageFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

QString QelMessageAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name)
        return QelChatMessageWidget::authorOf(
            static_cast<QelChatMessageWidget*>(widget())->message().role());
    return QelAccessibleContainer::text(t);
}

QList<QWidget*> QelMessageAccessible::childWidgets() const {
    QList<QWidget*> children = QelAccessibleContainer::childWidgets();
    // Matching goes by object name: if either name changes in the message widget, that child
    // appears to readers again.
    children.removeIf([](const QWidget* child) {
        return child->objectName() == QLatin1String("qelChatMessageIcon") ||
               child->objectName() == QLatin1String("qelChatMessageAuthor");
    });
    return children;
}
