/*
 * Lets screen readers read and select in an answer, and reach its links. Two numberings meet here:
 * positions in the QTextDocument, and offsets in the readable text, which has list markers
 * inserted. _refresh() rebuilds the text, the marker table and the links when the view's revision
 * changes, and the calls that take or give offsets convert through that table. Links come first
 * among the children, followed by those of the container. Line boundaries are taken from the
 * view's layout, other boundaries from the read-only text base.
 */
#include "qel_gpt_app/widgets/qel_markdown_accessible.h"

#include "qel_gpt_app/widgets/qel_link_accessible.h"
#include "qel_gpt_app/widgets/qel_markdown_view.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

#include <algorithm>

namespace {

// Returning null for other classes leaves them to the other factories.
QAccessibleInterface* markdownFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QelMarkdownView"))
        if (auto* view = qobject_cast<QelMarkdownView*>(object))
            return new QelMarkdownAccessible(view);
    return nullptr;
}

// Swaps one character for another, so that indexes into the text remain document positions. A row
// of three cells reads as a, tab, b, tab, c and a line break. Frames within frames, such as a
// table inside a cell, are reached by recursion.
void separateCells(const QTextFrame* frame, QString& text) {
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            for (int row = 0; row < table->rows(); ++row)
                for (int column = 0; column < table->columns(); ++column) {
                    const QTextTableCell cell = table->cellAt(row, column);
                    // The mark after a cell: a tab within a row, a line break after it.
                    const int after = cell.lastPosition();
                    // A merged cell is returned for each column it covers, and only its first
                    // column is handled. In a three-column table a cell at column 0 spanning two
                    // gets its tab (0 + 2 < 3), and is skipped at column 1. The last cell of a row
                    // keeps its line break.
                    if (cell.column() + cell.columnSpan() < table->columns() && after >= 0 &&
                        after < text.size() && cell.column() == column)
                        text[after] = QLatin1Char('\t');
                }
        }
        separateCells(child, text);
    }
}

} // namespace

QelMarkdownAccessible::QelMarkdownAccessible(QelMarkdownView* view)
    : QelAccessibleContainer(view, QAccessible::Paragraph) {}

// The link objects are registered with QAccessible under their ids and have to be deleted through
// it.
QelMarkdownAccessible::~QelMarkdownAccessible() {
    _dropLinks();
}

void QelMarkdownAccessible::install() {
    // The initialiser of the static runs once, however often install() is called.
    static const bool installed = [] {
        QAccessible::installFactory(markdownFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

QString QelMarkdownAccessible::plainText(const QTextDocument* document) {
    // Qt's plain text keeps a character for every position (paragraph and frame marks become
    // line breaks).
    QString plain = document->toPlainText();
    separateCells(document->rootFrame(), plain);
    return plain;
}

// Copies the plain text up to each list item, then inserts the item's marker and records its
// position and length. Two bulleted items "one" and "two" start at positions 0 and 4; the text
// becomes "• one", a line break and "• two", with markers {0, 2} and {4, 2}. Blocks are visited in
// document order, so the markers are sorted by position, which both conversions below rely on.
QelMarkdownAccessible::Readable QelMarkdownAccessible::readable(const QTextDocument* document) {
    const QString plain = plainText(document);
    Readable readable;
    int copied = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextList* list = block.textList();
        if (!list)
            continue;
        // A bullet for the styles drawn as a shape, else the number ("1.", "a." and so on).
        const QTextListFormat::Style style = list->format().style();
        const bool shape = style == QTextListFormat::ListDisc ||
                           style == QTextListFormat::ListCircle ||
                           style == QTextListFormat::ListSquare;
        QString marker = shape ? QStringLiteral("\u2022") : list->itemText(block);
        marker += QLatin1Char(' ');
        const int at = block.position();
        readable.text += QStringView(plain).mid(copied, at - copied);
        readable.text += marker;
        readable.markers.append({at, int(marker.size())});
        copied = at;
    }
    readable.text += QStringView(plain).mid(copied);
    return readable;
}

// A marker at the position itself is counted, so the start of an item maps to its first letter,
// after the marker. In the example above, position 4 gives 4 + 2 + 2 = 8.
int QelMarkdownAccessible::Readable::offsetOf(int position) const {
    int offset = position;
    for (const auto& [at, length] : markers) {
        if (at > position)
            break;
        offset += length;
    }
    return offset;
}

// An offset inside a marker has no position of its own and maps to the start of its item: in the
// same example offsets 6 and 7 give 4. Offset 5, the line break, lies before the second marker and
// gives 5 - 2 = 3.
int QelMarkdownAccessible::Readable::positionOf(int offset) const {
    int shift = 0;
    for (const auto& [at, length] : markers) {
        if (offset < at + shift)
            break;
        if (offset < at + shift + length)
            return at;
        shift += length;
    }
    return offset - shift;
}

QList<QelMarkdownAccessible::Link> QelMarkdownAccessible::linksOf(const QTextDocument* document) {
    QList<Link> links;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isAnchor())
                continue;
            const int start = fragment.position();
            const int end = start + fragment.length();
            // A change of format splits a link into fragments, as when one word of it is bold.
            // Touching fragments with the same address are joined again. Links in neighbouring
            // blocks stay apart, because the block separator takes up a position between them.
            if (!links.isEmpty() && links.last().end == start &&
                links.last().href == format.anchorHref()) {
                links.last().end = end;
                links.last().text += fragment.text();
            } else {
                links.append({start, end, format.anchorHref(), fragment.text()});
            }
        }
    return links;
}

QelMarkdownView* QelMarkdownAccessible::view() const {
    return static_cast<QelMarkdownView*>(widget());
}

int QelMarkdownAccessible::offsetOf(int position) const {
    _refresh();
    return _text.offsetOf(position);
}

// Ids handed out earlier no longer resolve after this. It is const because _refresh() calls it
// from const queries.
void QelMarkdownAccessible::_dropLinks() const {
    for (QAccessible::Id id : std::as_const(_linkIds))
        QAccessible::deleteAccessibleInterface(id);
    _linkIds.clear();
}

// Revision 0 is not treated as cached, so everything is rebuilt at each call while it lasts. The
// old link objects go first, since their positions belong to the earlier document.
void QelMarkdownAccessible::_refresh() const {
    QelMarkdownView* v = view();
    if (_revision == v->revision() && _revision != 0)
        return;
    _dropLinks();
    _revision = v->revision();
    _text = readable(v->answer());
    _links = linksOf(v->answer());
}

void* QelMarkdownAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QelAccessibleContainer::interface_cast(type);
}

QAccessible::State QelMarkdownAccessible::state() const {
    QAccessible::State s = QelAccessibleContainer::state();
    s.readOnly = true;
    s.selectableText = true;
    s.multiLine = true;
    return s;
}

// Must count in the same order as child() and indexOfChild(): with two links, index 2 is the
// container's child 0.
int QelMarkdownAccessible::childCount() const {
    _refresh();
    return int(_links.size()) + QelAccessibleContainer::childCount();
}

QAccessibleInterface* QelMarkdownAccessible::child(int index) const {
    _refresh();
    if (index < 0)
        return nullptr;
    if (index >= _links.size())
        return QelAccessibleContainer::child(index - int(_links.size()));
    // All links are registered together on first demand, so that _linkIds runs parallel to _links.
    // Later calls return the same objects until _refresh() drops them.
    if (_linkIds.isEmpty()) {
        for (const Link& link : std::as_const(_links))
            _linkIds.append(QAccessible::registerAccessibleInterface(new QelLinkAccessible(
                view(), _revision, {link.start, link.end},
                {_text.offsetOf(link.start), _text.offsetOf(link.end)}, link.href, link.text)));
    }
    return QAccessible::accessibleInterface(_linkIds.at(index));
}

int QelMarkdownAccessible::indexOfChild(const QAccessibleInterface* child) const {
    _refresh();
    if (!child)
        return -1;
    // Links have no QObject, so they are recognised by their id. A child without an object that is
    // not among the registered links gives -1.
    if (!child->object()) {
        const auto id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
        return int(_linkIds.indexOf(id));
    }
    const int index = QelAccessibleContainer::indexOfChild(child);
    return index < 0 ? -1 : index + int(_links.size());
}

QString QelMarkdownAccessible::readableText() const {
    _refresh();
    return _text.text;
}

// There is at most one selection, so any index but 0 yields an empty range at 0, as does having
// nothing selected.
void QelMarkdownAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    const QTextCursor& selected = view()->selection();
    if (selectionIndex != 0 || !selected.hasSelection()) {
        *startOffset = 0;
        *endOffset = 0;
        return;
    }
    _refresh();
    *startOffset = _text.offsetOf(selected.selectionStart());
    *endOffset = _text.offsetOf(selected.selectionEnd());
}

int QelMarkdownAccessible::selectionCount() const {
    return view()->selection().hasSelection() ? 1 : 0;
}

// Replaces the view's selection rather than adding a second. An end that falls within a list
// marker moves to the start of that item.
void QelMarkdownAccessible::addSelection(int startOffset, int endOffset) {
    _refresh();
    view()->select(_text.positionOf(startOffset), _text.positionOf(endOffset));
}

// Collapses the selection onto the cursor, which stays where it was.
void QelMarkdownAccessible::removeSelection(int selectionIndex) {
    const QTextCursor& selected = view()->selection();
    if (selectionIndex == 0 && !selected.isNull())
        view()->select(selected.position(), selected.position());
}

void QelMarkdownAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0)
        addSelection(startOffset, endOffset);
}

int QelMarkdownAccessible::cursorPosition() const {
    const QTextCursor& selected = view()->selection();
    _refresh();
    return selected.isNull() ? 0 : _text.offsetOf(selected.position());
}

void QelMarkdownAccessible::setCursorPosition(int position) {
    addSelection(position, position);
}

// The rectangle of a cursor has no character width, so the width is taken from the cursor one
// position further on. An offset within a list marker gives the rectangle of the item's first
// character.
QRect QelMarkdownAccessible::characterRect(int offset) const {
    QelMarkdownView* v = view();
    if (offset < 0 || offset >= characterCount() || !v->isVisible())
        return {};
    const int position = _text.positionOf(offset);
    QTextCursor at(v->answer());
    at.setPosition(position);
    QTextCursor next(v->answer());
    // A cursor can stand no further than characterCount() - 1; the bound keeps the last character
    // from asking for more.
    next.setPosition(std::min(position + 1, v->answer()->characterCount() - 1));
    QRect local = v->cursorRect(at);
    const QRect after = v->cursorRect(next);
    // Widened only if the next cursor is on the same line and to the right; at the end of a line
    // it is on another one. QRect's right edge is inclusive, hence the - 1: left edges 10 and 18
    // give columns 10 to 17.
    if (after.top() == local.top() && after.left() > local.left())
        local.setRight(after.left() - 1);
    return QRect(v->mapToGlobal(local.topLeft()), local.size());
}

// Takes screen coordinates; -1 means that the point is outside the view or that no text position
// was found there.
int QelMarkdownAccessible::offsetAtPoint(const QPoint& point) const {
    QelMarkdownView* v = view();
    const QPoint local = v->mapFromGlobal(point);
    if (!v->rect().contains(local))
        return -1;
    const int position = v->positionAt(local);
    _refresh();
    return position < 0 ? -1 : _text.offsetOf(position);
}

// Gives the shown line holding the offset, as a start and an exclusive end. With the two bulleted
// items above, offset 3 is position 1, in the first block: the start is 2 - 2 = 0, to take in the
// marker, and the end is 5 + 1 = 6, to take in the line break. The second line is {6, 11}.
std::pair<int, int> QelMarkdownAccessible::_lineAt(int offset) const {
    _refresh();
    const QTextDocument* document = view()->answer();
    const int count = int(_text.text.size());
    // Offsets outside the text are moved to its first or last character; an empty text gives 0.
    const int position = _text.positionOf(std::clamp(offset, 0, std::max(count - 1, 0)));
    const QTextBlock block = document->findBlock(position);
    const QTextLayout* layout = block.layout();
    int from = block.position();
    // Without a laid-out line to go by, the whole block counts as one line.
    int to = block.position() + block.length() - 1;
    bool lastInBlock = true;
    if (layout && layout->lineCount() > 0) {
        const QTextLine line = layout->lineForTextPosition(position - block.position());
        if (line.isValid()) {
            from = block.position() + line.textStart();
            to = from + line.textLength();
            lastInBlock = line.lineNumber() == layout->lineCount() - 1;
        }
    }
    // A line that starts its block starts with the block's list marker, if any.
    int start = _text.offsetOf(from);
    if (from == block.position())
        for (const auto& [at, length] : _text.markers)
            if (at == from)
                start -= length;
    // Only the last line of a block includes the separator; a wrapped line ends where the next
    // begins. The final block has no separator in the text, so its end is cut to the count: 12
    // becomes 11 in the example.
    int end = lastInBlock ? _text.offsetOf(block.position() + block.length() - 1) + 1
                          : _text.offsetOf(to);
    end = std::min(end, count);
    return {start, std::max(start, end)};
}

QString QelMarkdownAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
    if (boundaryType != QAccessible::LineBoundary)
        return QelAccessibleReadOnlyText::textAtOffset(offset, boundaryType, startOffset,
                                                       endOffset);
    const auto [start, end] = _lineAt(offset);
    *startOffset = start;
    *endOffset = end;
    return QelAccessibleReadOnlyText::text(start, end);
}

QString QelMarkdownAccessible::textBeforeOffset(int offset,
                                                QAccessible::TextBoundaryType boundaryType,
                                                int* startOffset, int* endOffset) const {
    if (boundaryType != QAccessible::LineBoundary)
        return QelAccessibleReadOnlyText::textBeforeOffset(offset, boundaryType, startOffset,
                                                           endOffset);
    // The character before a line's start belongs to the line above. From offset 8 the line starts
    // at 6, and offset 5 leads to {0, 6}. On the first line the answer is empty.
    const int lineStart = _lineAt(offset).first;
    if (lineStart <= 0) {
        *startOffset = *endOffset = 0;
        return {};
    }
    return textAtOffset(lineStart - 1, boundaryType, startOffset, endOffset);
}

QString QelMarkdownAccessible::textAfterOffset(int offset,
                                               QAccessible::TextBoundaryType boundaryType,
                                               int* startOffset, int* endOffset) const {
    if (boundaryType != QAccessible::LineBoundary)
        return QelAccessibleReadOnlyText::textAfterOffset(offset, boundaryType, startOffset,
                                                          endOffset);
    // The exclusive end is also the first offset of the next line: from offset 3 it is 6, which
    // leads to {6, 11}. After the last line the range is empty and stands at the end of the text.
    const int lineEnd = _lineAt(offset).second;
    if (lineEnd >= characterCount()) {
        *startOffset = *endOffset = characterCount();
        return {};
    }
    return textAtOffset(lineEnd, boundaryType, startOffset, endOffset);
}
