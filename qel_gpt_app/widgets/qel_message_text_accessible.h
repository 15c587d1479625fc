#pragma once

#include "qel_app_utils/ui/components/qel_accessible_read_only_text.h"

#include <QAccessibleWidget>

class QLabel;

// The user's own text in a message, as readers find it: a paragraph whose text is the text as
// written (Qt gives a label no text interface, only a name).
class QelMessageTextAccessible : public QAccessibleWidget, public QelAccessibleReadOnlyText {
public:
    explicit QelMessageTextAccessible(QLabel* label);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QString readableText() const override;
};
