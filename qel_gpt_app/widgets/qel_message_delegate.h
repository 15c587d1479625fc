#pragma once

#include "qel_gpt_app/widgets/qel_message_column.h"

#include <QObject>

#include <memory>

class QelChatMessage;
class QelChatMessageWidget;
class QelLayoutCache;
class QelMessageListModel;

// Shows the rows of a QelMessageListModel in a message column: a QelChatMessageWidget each,
// with its delete control, its "in context" switch and the note that its answer was cut off.
// Messages out of view are measured through one hidden view of the same kind. What the
// controls ask for goes out as signals: the model is edited by its owner alone.
class QelMessageDelegate : public QObject, public QelMessageColumnDelegate {
    Q_OBJECT
public:
    // layouts: the laid-out texts the views share; column: where the views are shown. Both
    // outlive the delegate.
    QelMessageDelegate(QelLayoutCache* layouts, QelMessageColumn* column,
                       QObject* parent = nullptr);
    ~QelMessageDelegate() override;

    QWidget* bind(const QModelIndex& index, QWidget* reuse) override;
    void update(QWidget* widget, const QModelIndex& index) override;
    int heightFor(const QModelIndex& index, int width) const override;
    int estimatedHeightFor(const QModelIndex& index, int width) const override;
    QelMessageColumn::Description describe(const QModelIndex& index) const override;

signals:
    void removeRequested(int row);
    void inContextRequested(int row, bool inContext);

private:
    QelChatMessageWidget* _newView(const QelChatMessage& message);
    QelChatMessageWidget* _measuringView() const;
    // The row of the view a control belongs to, or -1.
    int _rowOf(const QWidget* control) const;

    QelLayoutCache* _layouts;
    QelMessageColumn* _column;
    // Measures the messages out of view (never shown).
    mutable std::unique_ptr<QelChatMessageWidget> _measuring;
};
