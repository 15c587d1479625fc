#include "qel_gpt_app/widgets/qel_message_item_accessible.h"

#include "qel_gpt_app/widgets/qel_markdown_accessible.h"
#include "qel_gpt_app/widgets/qel_markdown_view.h"
#include "qel_gpt_app/widgets/qel_message_column.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

QelMessageItemAccessible::QelMessageItemAccessible(QelMessageColumn* column, quint64 itemId,
                                                   Part part)
    : _column(column), _itemId(itemId), _part(part) {}

QelMessageItemAccessible::~QelMessageItemAccessible() {
    if (_textPart)
        QAccessible::deleteAccessibleInterface(_textPart);
}

int QelMessageItemAccessible::index() const {
    return _column ? _column->indexOfItem(_itemId) : -1;
}

bool QelMessageItemAccessible::isValid() const {
    return index() >= 0;
}

QWindow* QelMessageItemAccessible::window() const {
    return _column ? _column->window()->windowHandle() : nullptr;
}

QAccessibleInterface* QelMessageItemAccessible::childAt(int x, int y) const {
    QAccessibleInterface* text = child(0);
    return text && text->rect().contains(x, y) ? text : nullptr;
}

QAccessibleInterface* QelMessageItemAccessible::parent() const {
    if (!_column)
        return nullptr;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(_column.data());
    if (_part == Part::section)
        return list;
    // The section this paragraph belongs to, as the list gives it.
    return list ? list->child(index()) : nullptr;
}

QAccessibleInterface* QelMessageItemAccessible::child(int index) const {
    if (_part != Part::section || index != 0 || !isValid())
        return nullptr;
    if (!_textPart)
        _textPart = QAccessible::registerAccessibleInterface(
            new QelMessageItemAccessible(_column, _itemId, Part::text));
    return QAccessible::accessibleInterface(_textPart);
}

int QelMessageItemAccessible::childCount() const {
    return _part == Part::section ? 1 : 0;
}

int QelMessageItemAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (_part != Part::section || !child || !_textPart)
        return -1;
    return QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child)) == _textPart ? 0 : -1;
}

QString QelMessageItemAccessible::text(QAccessible::Text t) const {
    if (!isValid() || _part != Part::section)
        return {};
    const QelMessageColumn::Description item = _column->describe(index());
    if (t == QAccessible::Name)
        return item.name;
    if (t == QAccessible::Description)
        return item.description;
    return {};
}

QRect QelMessageItemAccessible::rect() const {
    if (!isValid() || !_column->isVisible())
        return {};
    const QRect local = _column->itemRect(index());
    return QRect(_column->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::Role QelMessageItemAccessible::role() const {
    return _part == Part::section ? QAccessible::Section : QAccessible::Paragraph;
}

QAccessible::State QelMessageItemAccessible::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    // Out of view, not hidden: it scrolls in when the reader moves to it.
    s.offscreen = true;
    s.focusable = true;
    s.readOnly = true;
    if (_part == Part::text)
        s.multiLine = true;
    s.disabled = !_column->isEnabled();
    return s;
}

void* QelMessageItemAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    if (type == QAccessible::TextInterface && _part == Part::text)
        return static_cast<QAccessibleTextInterface*>(this);
    return nullptr;
}

QStringList QelMessageItemAccessible::actionNames() const {
    return {setFocusAction()};
}

void QelMessageItemAccessible::doAction(const QString& actionName) {
    if (actionName != setFocusAction() || !isValid() || !_column->isEnabled())
        return;
    const int at = index();
    // The focus leaves the message it is in first: that one's widget may go with the scroll,
    // and a hidden focus widget hands the focus on (and the view scrolls back to it).
    QWidget* focused = QApplication::focusWidget();
    if (focused && _column->isAncestorOf(focused))
        focused->clearFocus();
    _column->scrollToItem(at);
    // Shown now: the focus goes to the message's text, as readers find it there.
    QWidget* shown = _column->itemAt(at);
    if (!shown)
        return;
    QAccessibleInterface* section = QAccessible::queryAccessibleInterface(shown);
    QAccessibleInterface* text = section ? section->child(0) : nullptr;
    auto* target = text ? qobject_cast<QWidget*>(text->object()) : nullptr;
    if (!target || target->focusPolicy() == Qt::NoFocus)
        target = shown;
    target->setFocus(Qt::OtherFocusReason);
}

QString QelMessageItemAccessible::readableText() const {
    if (!isValid())
        return {};
    const QelMessageColumn::Description item = _column->describe(index());
    if (!item.markdown)
        return item.text;
    if (item.text != _source || _readable.isNull()) {
        // As the answer's view would give it: the document built from the same text.
        QelMarkdownDocument document;
        document.setAnswer(item.text, QFont(), QelMarkdownDocument::codeFontFor(QFont()));
        _source = item.text;
        _readable = QelMarkdownAccessible::readableText(&document);
    }
    return _readable;
}
