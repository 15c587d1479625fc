#include "qel_gpt_app/widgets/qel_markdown_view.h"

#include "qel_app_utils/ui/components/qel_accessible.h"
#include "qel_app_utils/ui/components/qel_focus_ring.h"
#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_os_utils.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_app/widgets/qel_markdown_accessible.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextFrame>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace {
constexpr int kCopySize = QelMarkdownDocument::copyControlSize;
} // namespace

QelMarkdownView::QelMarkdownView(QWidget* parent)
    : QWidget(parent), _document(new QelMarkdownDocument(this)) {
    QelMarkdownAccessible::install();
    setObjectName(QStringLiteral("qelMarkdownView"));
    // A Tab stop of its own, links or not, so the keyboard can select in it too.
    setFocusPolicy(Qt::StrongFocus);
    // The text reaches the edges: the focus is shown around them.
    new QelFocusRing(this);
    setMouseTracking(true); // the pointer changes over links
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const QelColorScheme& c = QelTheme::colors();
    QPalette pal = palette();
    pal.setColor(QPalette::Text, c.onSurface);
    pal.setColor(QPalette::Link, c.primary);
    pal.setColor(QPalette::LinkVisited, c.primary);
    setPalette(pal);
    setFont(QelTheme::font(QelTextStyle::bodyLarge));
}

bool QelMarkdownView::isOpenable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("mailto"));
}

void QelMarkdownView::setLayoutCache(QelLayoutCache* layouts) {
    if (_layouts == layouts)
        return;
    if (_layouts)
        _layouts->disconnect(this);
    _layouts = layouts;
    if (_layouts)
        connect(_layouts, &QelLayoutCache::ready, this, &QelMarkdownView::_prepared);
}

QelLayoutCache* QelMarkdownView::layoutCache() const {
    return _layouts ? _layouts.data() : QelLayoutCache::shared();
}

bool QelMarkdownView::_laidOutElsewhere() const {
    return _layouts && _markdown.size() > laidOutHere;
}

void QelMarkdownView::setMarkdown(const QString& markdown) {
    _setText(markdown, false);
}

void QelMarkdownView::setTypedText(const QString& text) {
    _setText(text, true);
}

void QelMarkdownView::_setText(const QString& text, bool typed) {
    _wantedWidth = -1;
    _wantedHeight = -1;
    if (_layouts && !_placeholder && _laidOutElsewhere() && _document->textWidth() > 0 &&
        (typed != _typed || text != _markdown)) {
        // Kept for when its message comes back into view, not built again then.
        QelMarkdownDocument* kept = std::exchange(_document, new QelMarkdownDocument(this));
        _layouts->give(_markdown,
                       _typed ? QelLayoutCache::Mode::typed : QelLayoutCache::Mode::answer, font(),
                       std::unique_ptr<QelMarkdownDocument>(kept));
        _selection = QTextCursor();
    }
    _markdown = text;
    _typed = typed;
    const auto mode = typed ? QelLayoutCache::Mode::typed : QelLayoutCache::Mode::answer;
    // Built apart and then shown: edits to a shown document would each be laid out. The one
    // the list measured this text with, if the cache still has it, is handed over (once).
    std::unique_ptr<QelMarkdownDocument> fresh = layoutCache()->take(text, mode, font());
    _placeholder = false;
    if (!fresh && _laidOutElsewhere()) {
        // Shown once laid out on a worker thread; meanwhile its place is kept empty.
        fresh = std::make_unique<QelMarkdownDocument>();
        _placeholder = true;
    } else if (!fresh) {
        fresh = std::make_unique<QelMarkdownDocument>();
        if (typed)
            fresh->setTypedText(text, font());
        else
            fresh->setAnswer(text, font(), QelMarkdownDocument::codeFontFor(font()));
    }
    _show(std::move(fresh));
}

int QelMarkdownView::_estimatedHeight(int width) const {
    if (!_placeholder && _document->textWidth() > 0)
        return int(qint64(_document->laidOutHeight()) * int(_document->textWidth()) /
                   std::max(width, 1));
    const QFontMetrics metrics(font());
    const qint64 perLine = std::max(1, width / std::max(1, metrics.averageCharWidth()));
    return int(
        std::min<qint64>((_markdown.size() / perLine + 1) * metrics.lineSpacing(), 1 << 30));
}

int QelMarkdownView::_elsewhereHeight(int width) {
    // Asked again for the width awaited (layouts ask more than once): the same answer.
    if (width == _wantedWidth && _wantedHeight >= 0)
        return _wantedHeight;
    _wantedHeight = _lookUp(width);
    return _wantedHeight;
}

int QelMarkdownView::_lookUp(int width) {
    const auto mode = _typed ? QelLayoutCache::Mode::typed : QelLayoutCache::Mode::answer;
    _wantedWidth = width;
    const int known = _layouts->height(_markdown, mode, font(), width);
    if (_layouts->isReady(_markdown, mode, font(), width)) {
        // Swapped in on the next turn: a layout may be measuring this view now, and a view
        // that changes while measured would pull the layout's figures from under it.
        QMetaObject::invokeMethod(
            this, [this, text = _markdown, width] { _prepared(text, width); },
            Qt::QueuedConnection);
        return known;
    }
    _layouts->prepare(_markdown, mode, font(), width);
    return known >= 0 ? known : _estimatedHeight(width);
}

void QelMarkdownView::_prepared(const QString& text, int width) {
    if (width != _wantedWidth || text.size() != _markdown.size() || text != _markdown)
        return;
    const auto mode = _typed ? QelLayoutCache::Mode::typed : QelLayoutCache::Mode::answer;
    if (auto ready = _layouts->take(_markdown, mode, font(), width)) {
        _placeholder = false;
        _wantedWidth = -1;
        _wantedHeight = -1;
        _show(std::move(ready)); // the list measures this view again and keeps its place
    }
}

void QelMarkdownView::_show(std::unique_ptr<QelMarkdownDocument> fresh) {
    QelMarkdownDocument* old = _document;
    _document = fresh.release();
    _document->setParent(this);
    delete old;
    _selection = QTextCursor();
    _pressedAnchor.clear();
    _selecting = false;
    ++_revision;
    // A code block gets its copy control once it is painted: a long answer may hold hundreds.
    for (const CodeBlock& block : _codeBlocks)
        delete block.copy;
    _codeBlocks.clear();
    for (QTextFrame* frame : _document->codeFrames())
        _codeBlocks.push_back({frame, {}, nullptr});
    updateGeometry();
    update();
}

void QelMarkdownView::_addCopyButtons(const QRect& painted) {
    if (int(_document->textWidth()) != width())
        return;
    const QelColorScheme& c = QelTheme::colors();
    QColor iconColor = c.secondary;
    iconColor.setAlphaF(0.8f);
    for (CodeBlock& block : _codeBlocks) {
        if (block.copy || !_frameRect(block.frame).intersects(painted))
            continue;
        block.code = QelMarkdownDocument::codeOf(block.frame);
        block.copy = QelIcons::iconButton(QStringLiteral("content_copy"), 18, iconColor, kCopySize,
                                          qelTr(QStringLiteral("msg.copyCode")), {}, this);
        block.copy->setObjectName(QStringLiteral("qelCopyCode"));
        block.copy->setAutoRaise(true);
        connect(block.copy, &QToolButton::clicked, this, [this, code = block.code] {
            QelOsUtils::copyToClipboard(this, code, qelTr(QStringLiteral("copyComplete")));
        });
        _placeCopyButton(block);
        block.copy->show();
    }
    // In the order of the blocks, for Tab.
    QWidget* previous = this;
    for (const CodeBlock& block : _codeBlocks)
        if (block.copy) {
            setTabOrder(previous, block.copy);
            previous = block.copy;
        }
}

QList<QToolButton*> QelMarkdownView::codeCopyButtons() const {
    QList<QToolButton*> made;
    for (const CodeBlock& block : _codeBlocks)
        if (block.copy)
            made.append(block.copy);
    return made;
}

QString QelMarkdownView::selectedText() const {
    // The document's plain text between the ends: paragraph marks as line breaks, table cells
    // apart by tabs. (A copied fragment of a list item would start with a line break.)
    if (!_selection.hasSelection())
        return {};
    const int start = _selection.selectionStart();
    return QelMarkdownAccessible::plainText(_document).mid(start,
                                                           _selection.selectionEnd() - start);
}

void QelMarkdownView::markMatch(int start, int length) {
    const int end = qBound(0, start + length, _document->characterCount() - 1);
    _selection = QTextCursor(_document);
    _selection.setPosition(qBound(0, start, end));
    _selection.setPosition(end, QTextCursor::KeepAnchor);
    _found = {_selection.selectionStart(), _selection.selectionEnd()};
    update();
}

QRect QelMarkdownView::cursorRect(const QTextCursor& cursor) const {
    const QTextBlock block = cursor.block();
    const QTextLayout* layout = block.layout();
    if (!layout)
        return {};
    const QRectF blockRect = _document->documentLayout()->blockBoundingRect(block);
    const int inBlock = cursor.position() - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid())
        return blockRect.toAlignedRect();
    const qreal x = line.cursorToX(inBlock);
    return QRectF(blockRect.left() + x, blockRect.top() + line.y(), 1, line.height())
        .toAlignedRect();
}

int QelMarkdownView::heightForWidth(int width) const {
    auto* self = const_cast<QelMarkdownView*>(this);
    if (_laidOutElsewhere() && (_placeholder || int(_document->textWidth()) != width))
        return self->_elsewhereHeight(std::max(width, 0));
    if (_placeholder) {
        // The cache went: built here, on the next turn (see _elsewhereHeight).
        QMetaObject::invokeMethod(
            self, [self] { self->_setText(self->_markdown, self->_typed); }, Qt::QueuedConnection);
        return layoutCache()->measure(
            _markdown, _typed ? QelLayoutCache::Mode::typed : QelLayoutCache::Mode::answer, font(),
            width);
    }
    // The document shown is laid out at the width asked when it has none yet or when that is
    // the view's own: it is shown at that width next.
    auto* document = const_cast<QelMarkdownDocument*>(_document);
    if (width > 0 && int(document->textWidth()) != width &&
        (document->textWidth() < 0 || width == this->width()))
        document->setTextWidth(width);
    if (int(document->textWidth()) == width && width > 0)
        return document->laidOutHeight();
    // Another width: measured apart, so the document shown is laid out only at its own.
    return layoutCache()->measure(
        _markdown, _typed ? QelLayoutCache::Mode::typed : QelLayoutCache::Mode::answer, font(),
        width);
}

QSize QelMarkdownView::sizeHint() const {
    // The width laid out at, if any: a view not placed yet has a width it will not keep.
    const int w = _document->textWidth() > 0 ? int(_document->textWidth())
                  : width() > 0              ? width()
                                             : 400;
    return QSize(w, heightForWidth(w));
}

QSize QelMarkdownView::minimumSizeHint() const {
    return QSize(0, 0);
}

void QelMarkdownView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A view not shown yet is sized by its message's layout before it is placed: the width it
    // has meanwhile is not worth a layout of the whole answer.
    if (int(_document->textWidth()) != width() && isVisible()) {
        if (_laidOutElsewhere()) {
            // Shown as laid out until the document for this width is ready.
            if (_elsewhereHeight(width()) != height())
                updateGeometry();
            _placeCopyButtons();
            return;
        }
        // Measured at this width already (the list measures before it resizes): that layout
        // is shown rather than this document laid out a second time.
        const auto mode = _typed ? QelLayoutCache::Mode::typed : QelLayoutCache::Mode::answer;
        if (!_selection.hasSelection() && !_placeholder)
            if (auto measured = layoutCache()->take(_markdown, mode, font(), width())) {
                _show(std::move(measured));
                _placeCopyButtons();
                return;
            }
        _document->setTextWidth(width());
        _document->laidOutHeight();
        updateGeometry();
    }
    _placeCopyButtons();
}

void QelMarkdownView::paintEvent(QPaintEvent* event) {
    if (int(_document->textWidth()) != width() && !_laidOutElsewhere())
        _document->setTextWidth(width());
    QPainter painter(this);
    painter.setClipRect(event->rect());
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = event->rect();
    context.palette = palette();
    if (_selection.hasSelection()) {
        const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = _selection;
        if (std::pair(_selection.selectionStart(), _selection.selectionEnd()) == _found) {
            selection.format.setBackground(QelTheme::colors().tertiaryContainer);
            selection.format.setForeground(QelTheme::colors().onTertiaryContainer);
        } else {
            selection.format.setBackground(palette().brush(group, QPalette::Highlight));
            selection.format.setForeground(palette().brush(group, QPalette::HighlightedText));
        }
        context.selections.append(selection);
    }
    _document->documentLayout()->draw(&painter, context);
    // Only a code block painted without its control asks for one, and paints before the
    // control is made add to the same request.
    const bool wanted =
        std::any_of(_codeBlocks.begin(), _codeBlocks.end(), [&](const CodeBlock& block) {
            return !block.copy && _frameRect(block.frame).intersects(event->rect());
        });
    if (!wanted)
        return;
    const bool posted = !_copyButtonArea.isNull();
    _copyButtonArea |= event->rect();
    if (!posted)
        QMetaObject::invokeMethod(
            this, [this] { _addCopyButtons(std::exchange(_copyButtonArea, QRect())); },
            Qt::QueuedConnection);
}

int QelMarkdownView::_positionAt(const QPoint& point) const {
    return _document->documentLayout()->hitTest(point, Qt::FuzzyHit);
}

QString QelMarkdownView::_anchorAt(const QPoint& point) const {
    return _document->documentLayout()->anchorAt(point);
}

void QelMarkdownView::_open(const QString& href) {
    // A link is never followed here: it goes to the system browser, when it is a web or mail
    // address.
    const QUrl url(href);
    if (isOpenable(url))
        QDesktopServices::openUrl(url);
}

void QelMarkdownView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    _pressedAnchor = _anchorAt(at);
    _pressedAt = at;
    const int position = _positionAt(at);
    if (position >= 0) {
        if (!(event->modifiers() & Qt::ShiftModifier) || _selection.isNull()) {
            _selection = QTextCursor(_document);
            _selection.setPosition(position);
        } else {
            _selection.setPosition(position, QTextCursor::KeepAnchor);
        }
        _selecting = true;
    }
    update();
}

void QelMarkdownView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    setCursor(_anchorAt(at).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    if (!_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    if ((at - _pressedAt).manhattanLength() >= QApplication::startDragDistance())
        _pressedAnchor.clear(); // a drag selects, it does not open the link
    const int position = _positionAt(at);
    if (position >= 0 && position != _selection.position()) {
        _selection.setPosition(position, QTextCursor::KeepAnchor);
        update();
    }
}

void QelMarkdownView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    _selecting = false;
    const QString pressed = std::exchange(_pressedAnchor, QString());
    if (!pressed.isEmpty() && _anchorAt(event->position().toPoint()) == pressed) {
        _open(pressed);
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (_selection.hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void QelMarkdownView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int position = _positionAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || position < 0)
        return;
    _selection = QTextCursor(_document);
    _selection.setPosition(position);
    _selection.select(QTextCursor::WordUnderCursor);
    _pressedAnchor.clear();
    update();
}

void QelMarkdownView::_copySelection() {
    if (_selection.hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void QelMarkdownView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        _copySelection();
    } else if (event == QKeySequence::SelectAll) {
        _selection = QTextCursor(_document);
        _selection.select(QTextCursor::Document);
        update();
    } else if (_moveSelection(event)) {
        return;
    } else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
               _selection.hasSelection()) {
        QTextCursor inside(_document);
        inside.setPosition(_selection.selectionStart() + 1);
        const QString href = inside.charFormat().anchorHref();
        if (href.isEmpty())
            event->ignore();
        else
            _open(href);
    } else {
        QWidget::keyPressEvent(event);
    }
}

void QelMarkdownView::contextMenuEvent(QContextMenuEvent* event) {
    // Qt's own texts for these, in the language its translations give.
    QMenu menu(this);
    QAction* copy = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"),
                                   this, &QelMarkdownView::_copySelection);
    copy->setEnabled(_selection.hasSelection());
    const QString link = _anchorAt(event->pos());
    if (!link.isEmpty())
        menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Copy &Link Location"),
                       this, [link] { QGuiApplication::clipboard()->setText(link); });
    menu.addSeparator();
    menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"), this, [this] {
        _selection = QTextCursor(_document);
        _selection.select(QTextCursor::Document);
        update();
    });
    menu.exec(event->globalPos());
}

void QelMarkdownView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update(); // the selection in its inactive colours
}

bool QelMarkdownView::focusNextPrevChild(bool next) {
    // Tab walks the links of the answer before it leaves it.
    if (hasFocus() && _selectNextLink(next))
        return true;
    return QWidget::focusNextPrevChild(next);
}

bool QelMarkdownView::_selectNextLink(bool forward) {
    if (!_document->hasLinks())
        return false;
    const int from = _selection.isNull()
                         ? (forward ? 0 : _document->characterCount())
                         : (forward ? _selection.selectionEnd() : _selection.selectionStart());
    // The first link past `from`; the fragments of one link (its bold part, say) together.
    int start = -1;
    int end = -1;
    QString href;
    for (QTextBlock block = _document->findBlock(from); block.isValid() && start < 0;
         block = forward ? block.next() : block.previous()) {
        QList<QTextFragment> fragments;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            fragments.append(it.fragment());
        if (!forward)
            std::reverse(fragments.begin(), fragments.end());
        for (const QTextFragment& fragment : fragments) {
            const QTextCharFormat format = fragment.charFormat();
            const int first = fragment.position();
            const int last = first + fragment.length();
            if (start < 0) {
                if (format.isAnchor() && (forward ? first >= from : last <= from)) {
                    start = first;
                    end = last;
                    href = format.anchorHref();
                }
            } else if (format.isAnchor() && format.anchorHref() == href &&
                       (forward ? first == end : last == start)) {
                start = std::min(start, first);
                end = std::max(end, last);
            } else {
                break;
            }
        }
    }
    if (start < 0)
        return false;
    select(start, end);
    return true;
}

void QelMarkdownView::select(int anchor, int position) {
    const int last = _document->characterCount() - 1;
    _selection = QTextCursor(_document);
    _selection.setPosition(std::clamp(anchor, 0, last));
    _selection.setPosition(std::clamp(position, 0, last), QTextCursor::KeepAnchor);
    _selectionChanged();
}

bool QelMarkdownView::_moveSelection(QKeyEvent* event) {
    // Shift with the keys that move a cursor selects, as in any text.
    static const std::pair<QKeySequence::StandardKey, QTextCursor::MoveOperation> moves[] = {
        {QKeySequence::SelectNextChar, QTextCursor::NextCharacter},
        {QKeySequence::SelectPreviousChar, QTextCursor::PreviousCharacter},
        {QKeySequence::SelectNextWord, QTextCursor::NextWord},
        {QKeySequence::SelectPreviousWord, QTextCursor::PreviousWord},
        {QKeySequence::SelectNextLine, QTextCursor::Down},
        {QKeySequence::SelectPreviousLine, QTextCursor::Up},
        {QKeySequence::SelectStartOfLine, QTextCursor::StartOfLine},
        {QKeySequence::SelectEndOfLine, QTextCursor::EndOfLine},
        {QKeySequence::SelectStartOfBlock, QTextCursor::StartOfBlock},
        {QKeySequence::SelectEndOfBlock, QTextCursor::EndOfBlock},
        {QKeySequence::SelectStartOfDocument, QTextCursor::Start},
        {QKeySequence::SelectEndOfDocument, QTextCursor::End},
    };
    for (const auto& [key, move] : moves) {
        if (!event->matches(key))
            continue;
        if (_selection.isNull()) {
            _selection = QTextCursor(_document);
            // From the start when moving on, from the end when moving back.
            const bool back = move == QTextCursor::PreviousCharacter ||
                              move == QTextCursor::PreviousWord || move == QTextCursor::Up ||
                              move == QTextCursor::StartOfLine ||
                              move == QTextCursor::StartOfBlock || move == QTextCursor::Start;
            if (back)
                _selection.movePosition(QTextCursor::End);
        }
        _selection.movePosition(move, QTextCursor::KeepAnchor);
        _selectionChanged();
        return true;
    }
    return false;
}

void QelMarkdownView::_selectionChanged() {
    update();
    _bringIntoView(cursorRect(_selection));
    if (!QelAccessible::isListening())
        return;
    // Readers count in the text they are given (list markers included), not in positions.
    auto* text = dynamic_cast<QelMarkdownAccessible*>(QAccessible::queryAccessibleInterface(this));
    if (!text)
        return;
    QAccessibleTextSelectionEvent selection(this, text->offsetOf(_selection.selectionStart()),
                                            text->offsetOf(_selection.selectionEnd()));
    selection.setCursorPosition(text->offsetOf(_selection.position()));
    QelAccessible::notify(&selection);
}

void QelMarkdownView::_bringIntoView(const QRect& shown) {
    // The chat scrolls to what is chosen.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            if (area->widget() && area->widget()->isAncestorOf(this)) {
                const QPoint centre = mapTo(area->widget(), shown.center());
                area->ensureVisible(centre.x(), centre.y(), 0, shown.height());
            }
            break;
        }
}

QRect QelMarkdownView::_frameRect(QTextFrame* frame) const {
    QAbstractTextDocumentLayout* layout = _document->documentLayout();
    layout->blockBoundingRect(_document->findBlock(frame->lastPosition()));
    return layout->frameBoundingRect(frame).toAlignedRect();
}

void QelMarkdownView::_placeCopyButton(const CodeBlock& block) {
    const QRect box = _frameRect(block.frame);
    block.copy->move(box.right() + 1 - kCopySize - 2, box.top() + 2);
}

void QelMarkdownView::_placeCopyButtons() {
    if (int(_document->textWidth()) != width())
        return;
    for (const CodeBlock& block : _codeBlocks)
        if (block.copy)
            _placeCopyButton(block);
}
