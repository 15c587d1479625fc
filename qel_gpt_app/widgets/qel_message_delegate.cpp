/*
 * Turns model rows into message views and the presses on their controls into signals. bind()
 * refills a view it can reuse or builds one with _newView(), then sets its state from the entry;
 * update() refreshes that state alone. Heights come from a separate view made by the same
 * _newView(), so it has the same controls as the shown ones. A pressed control looks up its row
 * through _rowOf() and reports it, and the model is left unchanged here.
 */
#include "qel_gpt_app/widgets/qel_message_delegate.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_app/models/qel_message_list_model.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

const QelMessageListModel::Entry& entryAt(const QModelIndex& index) {
    // The cast is unchecked: the index must be valid and come straight from a QelMessageListModel,
    // not from a proxy over one.
    return static_cast<const QelMessageListModel*>(index.model())->entry(index.row());
}

} // namespace

QelMessageDelegate::QelMessageDelegate(QelLayoutCache* layouts, QelMessageColumn* column,
                                       QObject* parent)
    : QObject(parent), _layouts(layouts), _column(column) {}

QelMessageDelegate::~QelMessageDelegate() = default;

QWidget* QelMessageDelegate::bind(const QModelIndex& index, QWidget* reuse) {
    const QelMessageListModel::Entry& entry = entryAt(index);
    // Null, or a widget of another kind, gives null here and leads to a new view.
    auto* view = qobject_cast<QelChatMessageWidget*>(reuse);
    if (view)
        view->setMessage(entry.message);
    else
        view = _newView(entry.message);
    // Needed on both paths: a new view starts with its cut-off note off, and a reused one still
    // has the state of its former message.
    view->showState(entry.message.inContext(), entry.cutOff);
    return view;
}

void QelMessageDelegate::update(QWidget* widget, const QModelIndex& index) {
    // Only the state changes in place; the text of a message is never edited.
    const QelMessageListModel::Entry& entry = entryAt(index);
    // The widget must be one that bind() returned, as the cast does not check it.
    static_cast<QelChatMessageWidget*>(widget)->showState(entry.message.inContext(), entry.cutOff);
}

int QelMessageDelegate::heightFor(const QModelIndex& index, int width) const {
    return _measuringView()->heightFor(entryAt(index).message, width);
}

int QelMessageDelegate::estimatedHeightFor(const QModelIndex& index, int width) const {
    return _measuringView()->estimatedHeightFor(entryAt(index).message, width);
}

QelMessageColumn::Description QelMessageDelegate::describe(const QModelIndex& index) const {
    const QelChatMessage& message = entryAt(index).message;
    // The third value marks a bot's message as markdown, so its readable text is built from the
    // parsed document; a user's text is read as it stands. The switch name is what makes an item
    // out of view report a check box.
    return {QelChatMessageWidget::authorOf(message.role()), message.text(),
            message.role() == QelChatRole::bot, qelTr(QStringLiteral("msg.inContext")),
            message.inContext()};
}

// Made on first use, with an empty bot message as a filler: both height methods pass the message
// to measure on each call. The view has no parent, so the unique_ptr owns it, and _rowOf() gives
// -1 for its controls.
QelChatMessageWidget* QelMessageDelegate::_measuringView() const {
    if (!_measuring)
        _measuring.reset(const_cast<QelMessageDelegate*>(this)->_newView(
            QelChatMessage(QelChatRole::bot, QString(), true)));
    return _measuring.get();
}

int QelMessageDelegate::_rowOf(const QWidget* control) const {
    // A control may sit several levels deep in its view, so the climb goes on until it meets the
    // widget whose direct parent is the column.
    for (const QWidget* w = control; w; w = w->parentWidget())
        if (w->parentWidget() == _column)
            return _column->indexOf(w);
    return -1;
}

QelChatMessageWidget* QelMessageDelegate::_newView(const QelChatMessage& message) {
    const QelColorScheme& c = QelTheme::colors();
    // The row is read when a control is pressed: rows above may have come or gone since.
    QToolButton* remove = QelIcons::iconButton(QStringLiteral("delete_outline"), 20, c.secondary,
                                               36, qelTr(QStringLiteral("msg.delete")));
    remove->setObjectName(QStringLiteral("qelDeleteMessage"));
    connect(remove, &QToolButton::clicked, this, [this, remove] {
        if (const int row = _rowOf(remove); row >= 0)
            emit removeRequested(row);
    });

    auto* toggle = new QPushButton;
    toggle->setObjectName(QStringLiteral("qelToggleContext"));
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setCheckable(true);
    // Set before the connection below, so the initial state asks for no change.
    toggle->setChecked(message.inContext());
    // Toggled by a click, Space, or a reader's toggle action (which does not click); the view
    // shows the new state once the model has it.
    connect(toggle, &QPushButton::toggled, this, [this, toggle](bool inContext) {
        if (const int row = _rowOf(toggle); row >= 0)
            emit inContextRequested(row, inContext);
    });

    // An answer whose stream never ended says so beside its controls.
    auto* cutOff = new QLabel(qelTr(QStringLiteral("history.cutOff")));
    cutOff->setObjectName(QStringLiteral("qelCutOffNote"));
    cutOff->setStyleSheet(QStringLiteral("color: %1;").arg(QelTheme::css(c.error)));

    auto* view = new QelChatMessageWidget(_layouts, message, true, {remove, toggle, cutOff});
    view->setStateControls(toggle, cutOff);
    // The note starts off because a message alone does not tell whether its stream ended; bind()
    // follows with the entry's value.
    view->showState(message.inContext(), false);
    return view;
}
