#pragma once

#include "qel_app_utils/ui/components/qel_accessible_container.h"

class QelChatMessageWidget;

// A message shown by a widget, as readers find it: a section named by its author ("Вы",
// "Ассистент") holding the text shown (a paragraph) and the message's controls. The author
// line itself is left out: it is the section's name.
class QelMessageAccessible : public QelAccessibleContainer {
public:
    explicit QelMessageAccessible(QelChatMessageWidget* view);

    // Makes readers ask for this interface for every QelChatMessageWidget.
    static void install();

    QString text(QAccessible::Text t) const override;

protected:
    QList<QWidget*> childWidgets() const override;
};
