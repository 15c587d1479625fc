#include "qel_gpt_app/widgets/qel_markdown_view.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_os_utils.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QMenu>
#include <QPainter>
#include <QPromise>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QThread>
#include <QThreadPool>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int kCodePadding = 10;
constexpr int kCopySize = 32;

bool isCodeBlock(const QTextBlock& block) {
    const QTextBlockFormat format = block.blockFormat();
    return format.hasProperty(QTextFormat::BlockCodeLanguage) ||
           format.hasProperty(QTextFormat::BlockCodeFence);
}

} // namespace

QelMarkdownDocument::QelMarkdownDocument(QObject* parent) : QTextDocument(parent) {
    setUndoRedoEnabled(false);
    setDocumentMargin(0);
}

QVariant QelMarkdownDocument::loadResource(int type, const QUrl& name) {
    Q_UNUSED(type)
    Q_UNUSED(name)
    ++_refused;
    return {};
}

int QelMarkdownDocument::laidOutHeight() {
    // A long text is laid out in steps; its size meanwhile is that of the part done.
    documentLayout()->blockBoundingRect(lastBlock());
    return int(std::ceil(size().height()));
}

QFont QelMarkdownDocument::codeFontFor(const QFont& font) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(std::max(11, int(std::lround(QFontInfo(font).pixelSize() * 0.9))));
    return mono;
}

void QelMarkdownDocument::setAnswer(const QString& markdown, const QFont& font,
                                    const QFont& codeFont) {
    const QelColorScheme& c = QelTheme::colors();
    _codeFrames.clear();
    _hasLinks = false;
    setDefaultFont(font);
    QTextOption option = defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setDefaultTextOption(option);
    setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);

    // Code: runs of code lines, each run moved into a frame of its own (a tinted box with room
    // for its copy control). Lines wrap rather than run out of the box.
    QTextCharFormat codeChars;
    codeChars.setFont(codeFont, QTextCharFormat::FontPropertiesSpecifiedOnly);
    codeChars.setFontFamilies(codeFont.families().isEmpty() ? QStringList{codeFont.family()}
                                                            : codeFont.families());
    codeChars.setFontFixedPitch(true);
    codeChars.setBackground(Qt::NoBrush);
    QTextFrameFormat box;
    box.setBackground(c.surfaceContainerHigh);
    box.setBorder(0);
    box.setPadding(kCodePadding);
    box.setRightMargin(0);
    box.setTopMargin(4);
    box.setBottomMargin(4);
    QList<std::pair<int, int>> runs; // positions: start of the first line, end of the last
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        if (!isCodeBlock(block) || block.textList())
            continue;
        const int start = block.position();
        QTextBlock last = block;
        while (last.next().isValid() && isCodeBlock(last.next()) &&
               last.next().blockFormat().property(QTextFormat::BlockCodeFence) ==
                   block.blockFormat().property(QTextFormat::BlockCodeFence))
            last = last.next();
        runs.append({start, last.position() + last.length() - 1});
        block = last;
    }
    QTextCursor cursor(this);
    cursor.beginEditBlock();
    // From the end, so the positions before each run stay valid.
    for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
        cursor.setPosition(it->first);
        cursor.setPosition(it->second, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(codeChars);
        for (QTextBlock b = findBlock(it->first); b.isValid() && b.position() <= it->second;
             b = b.next()) {
            QTextCursor line(b);
            QTextBlockFormat format = b.blockFormat();
            format.setNonBreakableLines(false);
            format.setTopMargin(0);
            format.setBottomMargin(0);
            format.setRightMargin(kCopySize);
            line.setBlockFormat(format);
        }
        _codeFrames.prepend(cursor.insertFrame(box));
    }
    // Paragraphs apart, as in the rest of the program; the items of a list stay together.
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        if (isCodeBlock(block) || block.text().isEmpty() ||
            _codeFrames.contains(QTextCursor(block).currentFrame()))
            continue;
        const QTextList* list = block.textList();
        if (list && list->itemNumber(block) < list->count() - 1)
            continue;
        QTextBlockFormat format = block.blockFormat();
        if (format.bottomMargin() >= 8)
            continue;
        format.setBottomMargin(8);
        QTextCursor(block).setBlockFormat(format);
    }
    // Tables: thin borders in the outline colour, a little room in the cells.
    for (QTextFrame* frame : rootFrame()->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            QTextTableFormat format = table->format();
            format.setBorder(1);
            format.setBorderBrush(c.outlineVariant);
            format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            format.setBorderCollapse(true);
            format.setCellSpacing(0);
            format.setCellPadding(6);
            format.setTopMargin(4);
            format.setBottomMargin(4);
            table->setFormat(format);
        }
    }
    // Inline code and links in the theme's colours.
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            QTextCharFormat change;
            if (format.isAnchor()) {
                change.setForeground(c.primary);
                _hasLinks = true;
            }
            if (format.fontFixedPitch() && !isCodeBlock(block))
                change.setBackground(c.surfaceContainerHigh);
            if (change.properties().isEmpty())
                continue;
            QTextCursor span(this);
            span.setPosition(fragment.position());
            span.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            span.mergeCharFormat(change);
        }
    }
    cursor.endEditBlock();
}

QString QelMarkdownDocument::codeOf(QTextFrame* frame) {
    QStringList lines;
    for (auto it = frame->begin(); !it.atEnd(); ++it)
        if (it.currentBlock().isValid())
            lines.append(it.currentBlock().text());
    // The reader ends a fenced block with an empty line of its own.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

namespace {

// The documents last built to measure or prepare an answer: the view that shows that answer next
// takes its document rather than build it again, and the list measuring it again finds its height.
struct Built {
    QString text;
    QString font;
    std::unique_ptr<QelMarkdownDocument> document;
};
Built& lastBuilt() {
    static Built built;
    return built;
}

struct Measured {
    QString text;
    QString font;
    int width;
    int height;
};
QList<Measured>& recentHeights() {
    static QList<Measured> recent;
    return recent;
}

const Measured* measured(const QString& text, const QString& font, int width) {
    for (const Measured& entry : recentHeights())
        if (entry.width == width && entry.text.size() == text.size() && entry.font == font &&
            entry.text == text)
            return &entry;
    return nullptr;
}

void keep(const QString& text, const QString& font, int width,
          std::unique_ptr<QelMarkdownDocument> document) {
    QList<Measured>& recent = recentHeights();
    if (recent.size() >= 8)
        recent.removeFirst();
    recent.append({text, font, width, document->laidOutHeight()});
    lastBuilt() = Built{text, font, std::move(document)};
}

// Built and laid out on a worker thread, then handed to this one, which owns it from then on.
QFuture<QelMarkdownDocument*> buildElsewhere(const QString& markdown, const QFont& font,
                                             const QFont& codeFont, int width) {
    auto promise = std::make_shared<QPromise<QelMarkdownDocument*>>();
    QFuture<QelMarkdownDocument*> future = promise->future();
    promise->start();
    QThread* home = QThread::currentThread();
    QThreadPool::globalInstance()->start([promise, markdown, font, codeFont, width, home] {
        auto* document = new QelMarkdownDocument;
        document->setAnswer(markdown, font, codeFont);
        document->setTextWidth(std::max(width, 0));
        document->laidOutHeight();
        document->moveToThread(home);
        promise->addResult(document);
        promise->finish();
    });
    return future;
}

} // namespace

std::unique_ptr<QelMarkdownDocument> QelMarkdownDocument::take(const QString& markdown,
                                                               const QFont& font) {
    Built& built = lastBuilt();
    if (!built.document || built.text != markdown || built.font != font.key())
        return nullptr;
    built.text.clear();
    return std::move(built.document);
}

int QelMarkdownDocument::heightFor(const QString& markdown, const QFont& font, int width) {
    const QString fontKey = font.key();
    if (const Measured* entry = measured(markdown, fontKey, width))
        return entry->height;
    auto document = std::make_unique<QelMarkdownDocument>();
    document->setAnswer(markdown, font, codeFontFor(font));
    document->setTextWidth(std::max(width, 0));
    keep(markdown, fontKey, width, std::move(document));
    return recentHeights().last().height;
}

QCoro::Task<> QelMarkdownDocument::prepare(QString markdown, QFont font, int width) {
    const QString fontKey = font.key();
    const Built& last = lastBuilt();
    if (last.document && last.text == markdown && last.font == fontKey &&
        int(last.document->textWidth()) == width)
        co_return;
    std::unique_ptr<QelMarkdownDocument> built(
        co_await buildElsewhere(markdown, font, codeFontFor(font), width));
    keep(markdown, fontKey, width, std::move(built));
}

QelMarkdownView::QelMarkdownView(QWidget* parent)
    : QWidget(parent), _document(new QelMarkdownDocument(this)) {
    setObjectName(QStringLiteral("qelMarkdownView"));
    setFocusPolicy(Qt::ClickFocus);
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

void QelMarkdownView::setMarkdown(const QString& markdown) {
    _markdown = markdown;
    // Built apart and then shown: edits to a shown document would each be laid out.
    std::unique_ptr<QelMarkdownDocument> fresh = QelMarkdownDocument::take(markdown, font());
    if (!fresh) {
        fresh = std::make_unique<QelMarkdownDocument>();
        fresh->setAnswer(markdown, font(), QelMarkdownDocument::codeFontFor(font()));
    }
    QelMarkdownDocument* old = _document;
    _document = fresh.release();
    _document->setParent(this);
    delete old;
    _selection = QTextCursor();
    _pressedAnchor.clear();
    _selecting = false;
    // Tab stops at an answer only to walk its links.
    setFocusPolicy(_document->hasLinks() ? Qt::StrongFocus : Qt::ClickFocus);
    setAccessibleName(markdown);
    // A code block gets its copy control once it is painted: a long answer may hold hundreds.
    qDeleteAll(_copyButtons);
    _copyButtons.clear();
    _copyButtonOf.assign(_document->codeFrames().size(), nullptr);
    updateGeometry();
    update();
}

void QelMarkdownView::_addCopyButtons(const QRect& painted) {
    if (int(_document->textWidth()) != width())
        return;
    const QelColorScheme& c = QelTheme::colors();
    QColor iconColor = c.secondary;
    iconColor.setAlphaF(0.8f);
    const QList<QTextFrame*>& frames = _document->codeFrames();
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (_copyButtonOf[i] || !_frameRect(frames[i]).intersects(painted))
            continue;
        auto* copy = new QToolButton(this);
        copy->setObjectName(QStringLiteral("qelCopyCode"));
        copy->setAccessibleName(qelTr(QStringLiteral("msg.copyCode")));
        copy->setToolTip(copy->accessibleName());
        copy->setIcon(QelIcons::icon(QStringLiteral("content_copy"), 18, iconColor));
        copy->setIconSize(QSize(18, 18));
        copy->setFixedSize(kCopySize, kCopySize);
        copy->setCursor(Qt::PointingHandCursor);
        copy->setAutoRaise(true);
        const QString code = QelMarkdownDocument::codeOf(frames[i]);
        connect(copy, &QToolButton::clicked, this, [this, code] {
            QelOsUtils::copyToClipboard(this, code, qelTr(QStringLiteral("copyComplete")));
        });
        _copyButtonOf[i] = copy;
        _copyButtons.append(copy);
        _placeCopyButton(i);
        copy->show();
    }
    // In the order of the blocks, for Tab.
    QWidget* previous = this;
    for (QToolButton* button : _copyButtonOf)
        if (button) {
            setTabOrder(previous, button);
            previous = button;
        }
}

QString QelMarkdownView::selectedText() const {
    // Paragraph separators and the like as plain line breaks.
    return _selection.hasSelection() ? _selection.selection().toPlainText() : QString();
}

void QelMarkdownView::select(int start, int length) {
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
    // The document shown is laid out at the width asked when it has none yet or when that is
    // the view's own: it is shown at that width next.
    auto* document = const_cast<QelMarkdownDocument*>(_document);
    if (width > 0 && int(document->textWidth()) != width &&
        (document->textWidth() < 0 || width == this->width()))
        document->setTextWidth(width);
    if (int(document->textWidth()) == width && width > 0)
        return document->laidOutHeight();
    // Another width: measured apart, so the document shown is laid out only at its own.
    return QelMarkdownDocument::heightFor(_markdown, font(), width);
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
        _document->setTextWidth(width());
        _document->laidOutHeight();
        updateGeometry();
    }
    _placeCopyButtons();
}

void QelMarkdownView::paintEvent(QPaintEvent* event) {
    if (int(_document->textWidth()) != width())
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
    const QList<QTextFrame*>& frames = _document->codeFrames();
    bool wanted = false;
    for (qsizetype i = 0; i < frames.size() && !wanted; ++i)
        wanted = !_copyButtonOf[i] && _frameRect(frames[i]).intersects(event->rect());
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
    _selection = QTextCursor(_document);
    _selection.setPosition(start);
    _selection.setPosition(end, QTextCursor::KeepAnchor);
    update();
    // The chat scrolls to the link chosen.
    const QRect shown = cursorRect(_selection);
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            if (area->widget() && area->widget()->isAncestorOf(this)) {
                const QPoint centre = mapTo(area->widget(), shown.center());
                area->ensureVisible(centre.x(), centre.y(), 0, shown.height());
            }
            break;
        }
    return true;
}

QRect QelMarkdownView::_frameRect(QTextFrame* frame) const {
    QAbstractTextDocumentLayout* layout = _document->documentLayout();
    layout->blockBoundingRect(_document->findBlock(frame->lastPosition()));
    return layout->frameBoundingRect(frame).toAlignedRect();
}

void QelMarkdownView::_placeCopyButton(qsizetype index) {
    const QRect box = _frameRect(_document->codeFrames()[index]);
    _copyButtonOf[index]->move(box.right() + 1 - kCopySize - 2, box.top() + 2);
}

void QelMarkdownView::_placeCopyButtons() {
    if (int(_document->textWidth()) != width())
        return;
    for (qsizetype i = 0; i < qsizetype(_copyButtonOf.size()); ++i)
        if (_copyButtonOf[i])
            _placeCopyButton(i);
}
