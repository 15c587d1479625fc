/*
 * Plays the part of a message without a widget in the accessibility tree. Each object holds an
 * item id and looks up the row and the description when asked, so it stays right while other
 * messages come and go. A section makes its text and check box as further objects of this class,
 * tied to the same id. Actions scroll the message in first and are then carried out on the
 * interface of its real widget.
 */
#include "qel_gpt_app/widgets/qel_message_item_accessible.h"

#include "qel_gpt_app/widgets/qel_markdown_accessible.h"
#include "qel_gpt_app/widgets/qel_markdown_document.h"
#include "qel_gpt_app/widgets/qel_message_column.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace {

// An empty switch name means that the item has no check box.
bool hasCheckBox(const QelMessageColumn::Description& item) {
    return !item.switchName.isEmpty();
}

// The first check box under iface, in the order of the tree.
QAccessibleInterface* findCheckBox(QAccessibleInterface* iface) {
    // Depth first: a child is tested before what lies under it, and that before the next sibling.
    // A null iface ends the loop at once.
    for (int i = 0; iface && i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (!child)
            continue;
        if (child->role() == QAccessible::CheckBox)
            return child;
        if (QAccessibleInterface* inside = findCheckBox(child))
            return inside;
    }
    return nullptr;
}

} // namespace

QelMessageItemAccessible::QelMessageItemAccessible(QelMessageColumn* column, quint64 itemId,
                                                   Part part)
    : _column(column), _itemId(itemId), _part(part) {}

QelMessageItemAccessible::~QelMessageItemAccessible() {
    // The section owns the parts it registered. An id of 0 means the part was not asked for; in
    // the parts themselves both ids stay 0, as they have no children.
    for (QAccessible::Id id : {_textPart, _checkPart})
        if (id)
            QAccessible::deleteAccessibleInterface(id);
}

int QelMessageItemAccessible::index() const {
    // The pointer turns null when the column is destroyed, so an interface a reader still holds
    // reports -1 and becomes invalid. isValid() therefore also vouches for _column in the methods
    // that test it first.
    return _column ? _column->indexOfItem(_itemId) : -1;
}

bool QelMessageItemAccessible::isValid() const {
    return index() >= 0;
}

QWindow* QelMessageItemAccessible::window() const {
    return _column ? _column->window()->windowHandle() : nullptr;
}

QAccessibleInterface* QelMessageItemAccessible::childAt(int x, int y) const {
    for (int i = 0; i < childCount(); ++i) {
        QAccessibleInterface* part = child(i);
        if (part && part->rect().contains(x, y))
            return part;
    }
    return nullptr;
}

// Once the item is gone its index is -1, for which the list returns null. If it has been scrolled
// in meanwhile, the parent of a part is the shown widget's interface, since that is what the list
// then gives.
QAccessibleInterface* QelMessageItemAccessible::parent() const {
    if (!_column)
        return nullptr;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(_column.data());
    if (_part == Part::section)
        return list;
    // The section this part belongs to, as the list gives it.
    return list ? list->child(index()) : nullptr;
}

QAccessibleInterface* QelMessageItemAccessible::_partInterface(Part part) const {
    // A reference, so that the id registered below is stored in the member and the next call finds
    // the same object.
    QAccessible::Id& id = part == Part::text ? _textPart : _checkPart;
    if (!id)
        id = QAccessible::registerAccessibleInterface(
            new QelMessageItemAccessible(_column, _itemId, part));
    return QAccessible::accessibleInterface(id);
}

QAccessibleInterface* QelMessageItemAccessible::child(int index) const {
    if (_part != Part::section || index < 0 || index >= childCount())
        return nullptr;
    return _partInterface(index == 0 ? Part::text : Part::checkBox);
}

int QelMessageItemAccessible::childCount() const {
    // Parts are leaves, and a section whose item is gone has no children, which makes child()
    // refuse every index.
    if (_part != Part::section || !isValid())
        return 0;
    return hasCheckBox(_column->describe(index())) ? 2 : 1;
}

int QelMessageItemAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (_part != Part::section || !child)
        return -1;
    // Children are compared by their registered ids. The tests for a nonzero id keep a part that
    // was not made yet from matching.
    const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
    if (_textPart && id == _textPart)
        return 0;
    // A check box made earlier counts only while the description still names a switch.
    if (_checkPart && id == _checkPart && childCount() > 1)
        return 1;
    return -1;
}

QString QelMessageItemAccessible::text(QAccessible::Text t) const {
    // The paragraph gives no name: its words go out through the text interface, and a name would
    // have them read twice.
    if (!isValid() || t != QAccessible::Name || _part == Part::text)
        return {};
    const QelMessageColumn::Description item = _column->describe(index());
    return _part == Part::section ? item.name : item.switchName;
}

QRect QelMessageItemAccessible::rect() const {
    if (!isValid() || !_column->isVisible())
        return {};
    // The section and its parts all report the rectangle of the whole item, because no finer
    // layout exists without a widget.
    const QRect local = _column->itemRect(index());
    return QRect(_column->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::Role QelMessageItemAccessible::role() const {
    switch (_part) {
    case Part::section:
        return QAccessible::Section;
    case Part::text:
        return QAccessible::Paragraph;
    case Part::checkBox:
        return QAccessible::CheckBox;
    }
    return QAccessible::NoRole;
}

QAccessible::State QelMessageItemAccessible::state() const {
    QAccessible::State s;
    // Must come first: the lines below use _column and the description, which need a live item.
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    // Out of view, not hidden: it scrolls in when the reader moves to it.
    s.offscreen = true;
    s.focusable = true;
    s.disabled = !_column->isEnabled();
    if (_part == Part::checkBox) {
        s.checkable = true;
        s.checked = _column->describe(index()).switchedOn;
    } else {
        s.readOnly = true;
        s.multiLine = _part == Part::text;
    }
    return s;
}

// The casts matter: each base class sits at its own address in the object, and a void pointer must
// carry that of the interface asked for. Text is offered by the paragraph alone.
void* QelMessageItemAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    if (type == QAccessible::TextInterface && _part == Part::text)
        return static_cast<QAccessibleTextInterface*>(this);
    return nullptr;
}

QStringList QelMessageItemAccessible::actionNames() const {
    if (_part == Part::checkBox)
        return {toggleAction(), setFocusAction()};
    return {setFocusAction()};
}

// Call with a valid item, as _column is used unchecked. The result is null if the column has no
// widget for the item even after scrolling.
QAccessibleInterface* QelMessageItemAccessible::_showItem() const {
    const int at = index();
    // The focus leaves the message it is in first: that one's widget may go with the scroll,
    // and a hidden focus widget hands the focus on (and the view scrolls back to it).
    QWidget* focused = QApplication::focusWidget();
    if (focused && _column->isAncestorOf(focused))
        focused->clearFocus();
    _column->scrollToItem(at);
    QWidget* shown = _column->itemAt(at);
    return shown ? QAccessible::queryAccessibleInterface(shown) : nullptr;
}

void QelMessageItemAccessible::doAction(const QString& actionName) {
    // The check against actionNames() also turns away a toggle sent to the section or the text.
    if (!isValid() || !_column->isEnabled() || !actionNames().contains(actionName))
        return;
    QAccessibleInterface* section = _showItem();
    if (!section)
        return;
    // Shown now: the message's own widget does the rest.
    QAccessibleInterface* target = nullptr;
    if (_part == Part::checkBox) {
        target = findCheckBox(section);
        // A toggle goes to the real check box and leaves the focus alone. The other action,
        // setting the focus, goes on below with the check box as its target.
        if (target && actionName == toggleAction()) {
            if (QAccessibleActionInterface* actions = target->actionInterface())
                actions->doAction(toggleAction());
            return;
        }
    } else {
        // The focus goes to the message's text, as readers find it there.
        target = section->child(0);
    }
    auto* widget = target ? qobject_cast<QWidget*>(target->object()) : nullptr;
    // A part that is missing, has no widget or takes no focus hands over to the widget of the
    // whole message.
    if (!widget || widget->focusPolicy() == Qt::NoFocus)
        widget = qobject_cast<QWidget*>(section->object());
    if (widget)
        widget->setFocus(Qt::OtherFocusReason);
}

QString QelMessageItemAccessible::readableText() const {
    if (!isValid())
        return {};
    const QelMessageColumn::Description item = _column->describe(index());
    if (!item.markdown)
        return item.text;
    // Parsing is repeated only when the text differs from the one last used. The null test covers
    // the first call with an empty answer: it equals the still unset _source, so comparing the
    // texts would not start the build.
    if (item.text != _source || _readable.isNull()) {
        // As the answer's view would give it: the document built from the same text.
        QelMarkdownDocument document;
        document.setAnswer(item.text, QFont(), QelMarkdownDocument::codeFontFor(QFont()));
        _source = item.text;
        _readable = QelMarkdownAccessible::readableText(&document);
    }
    return _readable;
}
