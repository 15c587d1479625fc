#pragma once

#include <QAccessibleWidget>
#include <QList>

// A widget as readers should find it: its children are the child widgets it shows. Qt lists
// every child widget, hidden ones too (only marked invisible), so a page not on show, a
// control not in use or a field kept for later would each be one more object to step over,
// with its text.
class QelAccessibleContainer : public QAccessibleWidget {
public:
    explicit QelAccessibleContainer(QWidget* widget, QAccessible::Role role = QAccessible::Client,
                                    const QString& name = QString());

    // The child widgets of `widget` that a reader may find: not hidden, not a window.
    static QList<QWidget*> shownChildren(const QWidget* widget);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

protected:
    // The widgets given as children, in order; by default the shown child widgets.
    virtual QList<QWidget*> childWidgets() const;
};
