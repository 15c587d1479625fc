/*
 * Describes one link to assistive technology as it stood at one revision of the view. The stored
 * positions fit only that revision's document, so geometry, state and actions check isValid()
 * first, while the name and address are still answered from stored strings. The view is held
 * weakly, so an object that outlives it reports itself invalid.
 */
#include "qel_gpt_app/widgets/qel_link_accessible.h"

#include "qel_gpt_app/widgets/qel_markdown_view.h"

#include <QTextCursor>

QelLinkAccessible::QelLinkAccessible(QelMarkdownView* view, quint64 revision,
                                     std::pair<int, int> positions, std::pair<int, int> offsets,
                                     QString href, QString text)
    : _view(view), _revision(revision), _start(positions.first), _end(positions.second),
      _offsets(offsets), _href(std::move(href)), _text(std::move(text)) {}

bool QelLinkAccessible::isValid() const {
    return _view && _view->revision() == _revision;
}

QAccessibleInterface* QelLinkAccessible::parent() const {
    return _view ? QAccessible::queryAccessibleInterface(_view.data()) : nullptr;
}

QString QelLinkAccessible::text(QAccessible::Text t) const {
    switch (t) {
    case QAccessible::Name:
        return _text;
    case QAccessible::Description:
        return _href;
    default:
        return {};
    }
}

// Unites the cursor rectangles at both ends, in screen coordinates; for a link that wraps, the
// result reaches from its first line to its last.
QRect QelLinkAccessible::rect() const {
    if (!isValid() || !_view->isVisible())
        return {};
    QTextCursor from(_view->answer());
    from.setPosition(_start);
    QTextCursor to(_view->answer());
    to.setPosition(_end);
    const QRect local = _view->cursorRect(from).united(_view->cursorRect(to));
    return QRect(_view->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State QelLinkAccessible::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    s.focusable = true;
    s.linked = true;
    s.invisible = !_view->isVisible();
    // A link has no keyboard focus of its own. It counts as focused when the view has focus and
    // the selection covers exactly this link, which is what the focus action in doAction() sets
    // up.
    const QTextCursor& selection = _view->selection();
    s.focused = _view->hasFocus() && selection.selectionStart() == _start &&
                selection.selectionEnd() == _end;
    return s;
}

// The casts matter: the bases lie at different addresses within the object, and a void pointer can
// no longer be adjusted by the receiver.
void* QelLinkAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    if (type == QAccessible::HyperlinkInterface)
        return static_cast<QAccessibleHyperlinkInterface*>(this);
    return nullptr;
}

QStringList QelLinkAccessible::actionNames() const {
    return {pressAction(), setFocusAction()};
}

void QelLinkAccessible::doAction(const QString& actionName) {
    // Out of reach while the answer is disabled, e.g. under a dialog.
    if (!isValid() || !_view->isEnabled())
        return;
    if (actionName == pressAction()) {
        _view->openLink(_href);
    } else if (actionName == setFocusAction()) {
        _view->setFocus(Qt::OtherFocusReason);
        _view->select(_start, _end);
    }
}

QStringList QelLinkAccessible::keyBindingsForAction(const QString& actionName) const {
    if (actionName == pressAction())
        return {QStringLiteral("Return")};
    return {};
}
