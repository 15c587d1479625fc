/*
 * Holds one replaceable child that fills the widget without margins. setChild() takes ownership
 * through the layout, deletes the previous child later, and accepts null to leave the holder
 * empty.
 */
#include "qel_app_utils/ui/components/qel_inherited_widget.h"

#include <QVBoxLayout>

QelInheritedWidget::QelInheritedWidget(QWidget* child, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        setChild(child);
}

void QelInheritedWidget::setChild(QWidget* child) {
    if (_child == child)
        return;
    if (_child)
        _child->deleteLater();
    _child = child;
    if (child)
        layout()->addWidget(child);
}
