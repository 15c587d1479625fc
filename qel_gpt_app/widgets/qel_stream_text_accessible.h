#pragma once

#include "qel_app_utils/ui/components/qel_accessible_read_only_text.h"

#include <QAccessibleWidget>

class QelStreamText;

// The answer still coming in, as readers find it: a paragraph whose text is all that has
// arrived, growing at its end.
class QelStreamTextAccessible : public QAccessibleWidget, public QelAccessibleReadOnlyText {
public:
    explicit QelStreamTextAccessible(QelStreamText* view);

    // Makes readers ask for this interface for every QelStreamText.
    static void install();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString readableText() const override;
};
