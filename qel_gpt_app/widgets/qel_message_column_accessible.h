#pragma once

#include <QAccessibleWidget>
#include <QHash>

class QelMessageColumn;

// The conversation as readers find it: a list of every message in the order of the screen,
// whether or not it has a widget now. A message in or near view is its widget's interface;
// one out of view is a QelMessageItemAccessible built from its data.
class QelMessageColumnAccessible : public QAccessibleWidget {
public:
    explicit QelMessageColumnAccessible(QelMessageColumn* column);
    ~QelMessageColumnAccessible() override;

    // Makes readers ask for this interface for every QelMessageColumn.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    QelMessageColumn* column() const;

    mutable QHash<quint64, QAccessible::Id> _items; // item id -> its interface while unshown
};
