#pragma once

#include "qel_app_utils/ui/components/qel_accessible_read_only_text.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPointer>

class QelMessageColumn;

// A message of the column that has no widget now (it is out of view), as readers find it:
// built from the message's data, the same section (named by its author) with the same
// paragraph of text and check box (in context) as a shown message. Moving the reader's focus
// to it scrolls it into view; toggling the check box scrolls it in and toggles the real one.
// One interface stands for the section, others for its parts (`part`).
class QelMessageItemAccessible : public QAccessibleInterface,
                                 public QAccessibleActionInterface,
                                 public QelAccessibleReadOnlyText {
public:
    enum class Part { section, text, checkBox };

    QelMessageItemAccessible(QelMessageColumn* column, quint64 itemId, Part part);
    ~QelMessageItemAccessible() override;

    quint64 itemId() const { return _itemId; }
    Part part() const { return _part; }
    // The item's position in the column now, or -1 once it is gone.
    int index() const;

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    QString readableText() const override;

private:
    QPointer<QelMessageColumn> _column;
    quint64 _itemId;
    Part _part;
    QAccessibleInterface* _partInterface(Part part) const;
    // Scrolls the item into view; its widget's interface then.
    QAccessibleInterface* _showItem() const;

    mutable QAccessible::Id _textPart = 0; // the section's parts, made when asked for
    mutable QAccessible::Id _checkPart = 0;
    mutable QString _source; // the text the readable text was made from
    mutable QString _readable;
};
