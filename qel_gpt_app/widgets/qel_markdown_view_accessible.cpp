/*
 * Exposes the text of a QelMarkdownView to assistive tools through Qt's accessibility factory
 * mechanism. Once install() has registered the factory, a matching object gets a wrapper that
 * reads the view's text anew on each call and keeps no copy. Text is served by character offsets,
 * while selection, caret and geometry get fixed answers and requests to change them do nothing.
 */
#include "qel_gpt_app/widgets/qel_markdown_view_accessible.h"

#include "qel_gpt_app/widgets/qel_markdown_view.h"

#include <algorithm>

namespace {

QAccessibleInterface* markdownViewFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<QelMarkdownView*>(object))
        return new QelMarkdownViewAccessible(view);
    return nullptr;
}

} // namespace

QelMarkdownViewAccessible::QelMarkdownViewAccessible(QelMarkdownView* view)
    : QAccessibleWidget(view, QAccessible::StaticText) {}

void QelMarkdownViewAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(markdownViewFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

// Returns a reference, so the fallback must outlive the call; hence the static empty string. It
// serves when the view is gone and object() gives null.
const QString& QelMarkdownViewAccessible::_text() const {
    static const QString none;
    auto* view = qobject_cast<const QelMarkdownView*>(object());
    return view ? view->text() : none;
}

void* QelMarkdownViewAccessible::interface_cast(QAccessible::InterfaceType type) {
    // The base class knows nothing of the second base, so without this branch clients would not
    // find the text interface. The cast also adjusts the pointer to that base.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString QelMarkdownViewAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Value)
        return _text();
    return QAccessibleWidget::text(t);
}

void QelMarkdownViewAccessible::selection(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = 0;
}

int QelMarkdownViewAccessible::selectionCount() const {
    return 0;
}

void QelMarkdownViewAccessible::addSelection(int, int) {}

void QelMarkdownViewAccessible::removeSelection(int) {}

void QelMarkdownViewAccessible::setSelection(int, int, int) {}

int QelMarkdownViewAccessible::cursorPosition() const {
    return 0;
}

void QelMarkdownViewAccessible::setCursorPosition(int) {}

QString QelMarkdownViewAccessible::text(int startOffset, int endOffset) const {
    const QString& text = _text();
    // The start is clamped first because it is the lower bound for the end. On a text of 10
    // characters, (8, 20) gives the last 2 and (5, 2) gives an empty string.
    startOffset = std::clamp(startOffset, 0, int(text.size()));
    endOffset = std::clamp(endOffset, startOffset, int(text.size()));
    return text.mid(startOffset, endOffset - startOffset);
}

int QelMarkdownViewAccessible::characterCount() const {
    return int(_text().size());
}

QRect QelMarkdownViewAccessible::characterRect(int) const {
    return {};
}

int QelMarkdownViewAccessible::offsetAtPoint(const QPoint&) const {
    return -1;
}

void QelMarkdownViewAccessible::scrollToSubstring(int, int) {}

QString QelMarkdownViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = offset;
    *endOffset = offset;
    return {};
}
