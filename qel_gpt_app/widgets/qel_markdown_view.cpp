#include "qel_gpt_app/widgets/qel_markdown_view.h"

#include "qel_app_utils/ui/components/qel_accessible.h"
#include "qel_app_utils/ui/components/qel_focus_ring.h"
#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_os_utils.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_app/widgets/qel_layout_cache.h"
#include "qel_gpt_app/widgets/qel_markdown_accessible.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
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

#include <md4c.h>

#include <algorithm>
#include <cmath>
#include <stack>
#include <utility>

namespace {

constexpr int kCodePadding = 10;
constexpr int kCopySize = 32;
// Answers are Markdown, never HTML: raw HTML in them is shown as the text it is.
constexpr auto kAnswerFeatures = QTextDocument::MarkdownFeatures(
    QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML);
// Qt's document builds a list and a table in time quadratic in its items and cells: past these
// an answer is shown as the text it is (a list of 1,000 items is built in about 25 ms, a table
// of 4,000 cells in about 400 ms).
constexpr int kMostListItems = 1000;
constexpr int kMostTableCells = 4000;
// Deeper quotes and lists are shown at this depth: each level takes room from the text.
constexpr int kMostLevels = 5;

bool isCodeBlock(const QTextBlock& block) {
    const QTextBlockFormat format = block.blockFormat();
    return format.hasProperty(QTextFormat::BlockCodeLanguage) ||
           format.hasProperty(QTextFormat::BlockCodeFence);
}

// What Qt's document does not keep of an answer, from the reader Qt itself uses (md4c, with
// the same options): how many lines each code block has, in order (two blocks in a row are
// otherwise one run of code lines), the longest list, the largest table and the deepest nesting.
struct AnswerShape {
    QList<int> codeLines;
    int longestList = 0;
    int largestTable = 0; // in cells
    int deepest = 0;

    static AnswerShape of(const QString& markdown) {
        struct Reading {
            AnswerShape shape;
            std::stack<int> lists; // items so far of each open list
            int cells = 0;         // of the table being read
            int depth = 0;
            bool inCode = false;
        } reading;
        MD_PARSER parser{};
        parser.flags = unsigned(int(kAnswerFeatures));
        parser.enter_block = [](MD_BLOCKTYPE type, void*, void* data) {
            auto* r = static_cast<Reading*>(data);
            switch (type) {
            case MD_BLOCK_CODE:
                r->shape.codeLines.append(0);
                r->inCode = true;
                break;
            case MD_BLOCK_UL:
            case MD_BLOCK_OL:
                r->lists.push(0);
                [[fallthrough]];
            case MD_BLOCK_QUOTE:
                r->shape.deepest = std::max(r->shape.deepest, ++r->depth);
                break;
            case MD_BLOCK_LI:
                if (!r->lists.empty())
                    r->shape.longestList = std::max(r->shape.longestList, ++r->lists.top());
                break;
            case MD_BLOCK_TABLE:
                r->cells = 0;
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                r->shape.largestTable = std::max(r->shape.largestTable, ++r->cells);
                break;
            default:
                break;
            }
            return 0;
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void*, void* data) {
            auto* r = static_cast<Reading*>(data);
            switch (type) {
            case MD_BLOCK_CODE:
                r->inCode = false;
                break;
            case MD_BLOCK_UL:
            case MD_BLOCK_OL:
                if (!r->lists.empty())
                    r->lists.pop();
                [[fallthrough]];
            case MD_BLOCK_QUOTE:
                --r->depth;
                break;
            default:
                break;
            }
            return 0;
        };
        parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
        parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
        // Each line of code ends with a newline of its own; Qt makes each line a block.
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* data) {
            auto* r = static_cast<Reading*>(data);
            if (r->inCode && type == MD_TEXT_CODE && size == 1 && text[0] == '\n')
                ++r->shape.codeLines.last();
            return 0;
        };
        const QByteArray utf8 = markdown.toUtf8();
        md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &reading);
        return reading.shape;
    }
};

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
    // The system's fixed font may resolve to a face that is not fixed pitch (fontconfig's
    // "monospace" is Noto Sans Mono where installed, not all of one width): then a family the
    // font database knows as fixed pitch, one with Cyrillic if there is one; else the style hint.
    static const QStringList families = [] {
        const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (QFontInfo(system).fixedPitch())
            return system.families().isEmpty() ? QStringList{system.family()} : system.families();
        QString latinOnly;
        for (const QString& family : QFontDatabase::families()) {
            const QList<QFontDatabase::WritingSystem> systems =
                QFontDatabase::writingSystems(family);
            if (!QFontDatabase::isFixedPitch(family) || !systems.contains(QFontDatabase::Latin) ||
                !QFontInfo(QFont(family)).fixedPitch())
                continue;
            if (systems.contains(QFontDatabase::Cyrillic))
                return QStringList{family};
            if (latinOnly.isEmpty())
                latinOnly = family;
        }
        return latinOnly.isEmpty() ? QStringList{QStringLiteral("monospace")}
                                   : QStringList{latinOnly};
    }();
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setFamilies(families);
    mono.setStyleHint(QFont::Monospace);
    mono.setFixedPitch(true);
    mono.setPixelSize(std::max(11, int(std::lround(QFontInfo(font).pixelSize() * 0.9))));
    return mono;
}

void QelMarkdownDocument::_restart(const QFont& font) {
    _codeFrames.clear();
    _hasLinks = false;
    setDefaultFont(font);
    QTextOption option = defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setDefaultTextOption(option);
}

void QelMarkdownDocument::setTypedText(const QString& text, const QFont& font) {
    _restart(font);
    setPlainText(text);
}

void QelMarkdownDocument::setAnswer(const QString& markdown, const QFont& font,
                                    const QFont& codeFont) {
    const QelColorScheme& c = QelTheme::colors();
    const AnswerShape shape = AnswerShape::of(markdown);
    if (shape.longestList > kMostListItems || shape.largestTable > kMostTableCells) {
        setTypedText(markdown, font);
        return;
    }
    _restart(font);
    setMarkdown(markdown, kAnswerFeatures);
    _showImagesAsText();
    _flattenDeepNesting(shape.deepest);

    // Code: the lines of each code block moved into a frame of its own (a tinted box with room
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
    const QList<std::pair<int, int>> runs = _codeBlocks(shape.codeLines);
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
        if (list && list->item(list->count() - 1) != block)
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

void QelMarkdownDocument::_showImagesAsText() {
    // Qt's image handler loads an image by its name from disk (or a network share) when the
    // document asks it to lay one out, whatever loadResource says: an image of an answer is
    // shown as its description instead, before anything is laid out.
    struct Image {
        int position;
        int length;
        QTextCharFormat format;
    };
    QList<Image> images;
    for (QTextBlock block = begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                images.append({it.fragment().position(), it.fragment().length(),
                               it.fragment().charFormat()});
    if (images.isEmpty())
        return;
    QTextCursor cursor(this);
    cursor.beginEditBlock();
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        const QString alt = it->format.stringProperty(QTextFormat::ImageAltText);
        QTextCharFormat text = it->format; // its emphasis, its link; the title as a tooltip
        for (const int property : {int(QTextFormat::ObjectType), int(QTextFormat::ImageName),
                                   int(QTextFormat::ImageAltText), int(QTextFormat::ImageTitle),
                                   int(QTextFormat::ImageWidth), int(QTextFormat::ImageHeight),
                                   int(QTextFormat::ImageQuality)})
            text.clearProperty(property);
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + it->length, QTextCursor::KeepAnchor);
        cursor.insertText(alt.repeated(it->length), text);
    }
    cursor.endEditBlock();
}

void QelMarkdownDocument::_flattenDeepNesting(int depth) {
    // Quotes and lists are indented one step a level, together: past kMostLevels the steps
    // left would leave the text no room.
    if (depth <= kMostLevels)
        return;
    QList<QTextList*> lists;
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        QTextList* list = block.textList();
        if (list && list->format().indent() > kMostLevels && !lists.contains(list))
            lists.append(list);
    }
    QTextCursor cursor(this);
    cursor.beginEditBlock();
    for (QTextList* list : lists) {
        QTextListFormat format = list->format();
        format.setIndent(kMostLevels);
        list->setFormat(format);
    }
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        const int listLevels = block.textList() ? block.textList()->format().indent() : 0;
        const int indent = std::clamp(format.indent(), 0, std::max(0, kMostLevels - listLevels));
        const qreal margin =
            std::max<qreal>(0, (kMostLevels - listLevels - indent) * indentWidth());
        const bool quote = format.hasProperty(QTextFormat::BlockQuoteLevel);
        if (indent == format.indent() && (!quote || format.leftMargin() <= margin))
            continue;
        format.setIndent(indent);
        if (quote)
            format.setLeftMargin(std::min(format.leftMargin(), margin));
        QTextCursor(block).setBlockFormat(format);
    }
    cursor.endEditBlock();
}

QList<std::pair<int, int>> QelMarkdownDocument::_codeBlocks(const QList<int>& lines) const {
    // Qt's document marks code lines as such, but not where one block ends and the next one
    // begins: the reader's count of lines per block tells.
    QList<std::pair<int, int>> spans;
    std::pair<int, int> open{-1, -1};
    const auto close = [&] {
        if (open.first >= 0)
            spans.append(open);
        open = {-1, -1};
    };
    qsizetype next = 0; // the reader's next block
    int left = 0;       // lines of the present block not met yet
    bool fits = true;
    for (QTextBlock block = begin(); block.isValid() && fits; block = block.next()) {
        if (!isCodeBlock(block)) {
            fits = left == 0;
            close();
            continue;
        }
        if (left == 0) {
            close();
            while (next < lines.size() && lines[next] == 0)
                ++next;
            if (next == lines.size()) {
                fits = false;
                break;
            }
            left = lines[next++];
        }
        --left;
        // The first line of a list item stays in its list.
        if (block.textList()) {
            close();
            continue;
        }
        if (open.first < 0)
            open.first = block.position();
        open.second = block.position() + block.length() - 1;
    }
    close();
    if (fits && left == 0)
        return spans;
    // Should the two ever disagree: runs of code lines alike.
    spans.clear();
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        if (!isCodeBlock(block) || block.textList())
            continue;
        QTextBlock last = block;
        while (last.next().isValid() && isCodeBlock(last.next()) &&
               last.next().blockFormat().property(QTextFormat::BlockCodeFence) ==
                   block.blockFormat().property(QTextFormat::BlockCodeFence))
            last = last.next();
        spans.append({block.position(), last.position() + last.length() - 1});
        block = last;
    }
    return spans;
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

std::unique_ptr<QelMarkdownDocument> QelMarkdownDocument::take(const QString& markdown,
                                                               const QFont& font) {
    return QelLayoutCache::shared()->take(markdown, QelLayoutCache::Mode::answer, font);
}

int QelMarkdownDocument::heightFor(const QString& markdown, const QFont& font, int width) {
    return QelLayoutCache::shared()->measure(markdown, QelLayoutCache::Mode::answer, font, width);
}

int QelMarkdownDocument::typedHeightFor(const QString& text, const QFont& font, int width) {
    return QelLayoutCache::shared()->measure(text, QelLayoutCache::Mode::typed, font, width);
}

QCoro::Task<> QelMarkdownDocument::prepare(QString markdown, QFont font, int width) {
    return QelLayoutCache::shared()->prepared(std::move(markdown), QelLayoutCache::Mode::answer,
                                              std::move(font), width);
}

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

QelLayoutCache* QelMarkdownView::_cache() const {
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
    // Built apart and then shown: edits to a shown document would each be laid out.
    std::unique_ptr<QelMarkdownDocument> fresh = _cache()->take(text, mode, font());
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
        return _cache()->measure(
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
    return _cache()->measure(_markdown,
                             _typed ? QelLayoutCache::Mode::typed : QelLayoutCache::Mode::answer,
                             font(), width);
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
            if (auto measured = _cache()->take(_markdown, mode, font(), width())) {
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
