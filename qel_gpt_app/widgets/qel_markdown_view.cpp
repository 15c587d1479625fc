#include "qel_gpt_app/widgets/qel_markdown_view.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_os_utils.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr int kCodePadding = 10;
constexpr int kCopySize = 32;

// The height once the whole text is laid out: a document shown in a text view lays out a long
// text in steps, and its size meanwhile is that of the part done.
int laidOutHeight(QTextDocument* document) {
    document->documentLayout()->blockBoundingRect(document->lastBlock());
    return int(std::ceil(document->size().height()));
}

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

void QelMarkdownDocument::setAnswer(const QString& markdown, const QFont& font) {
    const QelColorScheme& c = QelTheme::colors();
    _codeFrames.clear();
    setDefaultFont(font);
    QTextOption option = defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setDefaultTextOption(option);
    setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);

    // Code: runs of code lines, each run moved into a frame of its own (a tinted box with room
    // for its copy control). Lines wrap rather than run out of the box.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(std::max(11, int(std::lround(QFontInfo(font).pixelSize() * 0.9))));
    QTextCharFormat codeChars;
    codeChars.setFont(mono, QTextCharFormat::FontPropertiesSpecifiedOnly);
    codeChars.setFontFamilies(mono.families().isEmpty() ? QStringList{mono.family()}
                                                        : mono.families());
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
            if (format.isAnchor())
                change.setForeground(c.primary);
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
// The document last built to measure an answer: the view that shows that answer next takes it
// rather than build it again.
struct Built {
    QString text;
    QString font;
    std::unique_ptr<QelMarkdownDocument> document;
};
Built& lastBuilt() {
    static Built built;
    return built;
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
    // The list measures an answer, then its view asks the same: the last few are kept.
    struct Entry {
        QString text;
        QString font;
        int width;
        int height;
    };
    static QList<Entry> recent;
    const QString fontKey = font.key();
    for (const Entry& entry : recent)
        if (entry.width == width && entry.text.size() == markdown.size() &&
            entry.font == fontKey && entry.text == markdown)
            return entry.height;
    auto document = std::make_unique<QelMarkdownDocument>();
    document->setAnswer(markdown, font);
    document->setTextWidth(std::max(width, 0));
    const int height = laidOutHeight(document.get());
    lastBuilt() = Built{markdown, fontKey, std::move(document)};
    if (recent.size() >= 8)
        recent.removeFirst();
    recent.append({markdown, fontKey, width, height});
    return height;
}

QelMarkdownView::QelMarkdownView(QWidget* parent)
    : QTextBrowser(parent), _document(new QelMarkdownDocument(this)) {
    setObjectName(QStringLiteral("qelMarkdownView"));
    setDocument(_document);
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere); // as the document's own
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setStyleSheet(QStringLiteral("QTextBrowser { border: none; padding: 0; margin: 0; "
                                 "background: transparent; }"));
    viewport()->setAutoFillBackground(false);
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
    // A link is never followed here: a click hands it to the system browser.
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (isOpenable(url))
            QDesktopServices::openUrl(url);
    });
}

bool QelMarkdownView::isOpenable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") ||
                             scheme == QLatin1String("https") ||
                             scheme == QLatin1String("mailto"));
}

void QelMarkdownView::setMarkdown(const QString& markdown) {
    _markdown = markdown;
    // Built apart and then shown: edits to a shown document would each be laid out.
    std::unique_ptr<QelMarkdownDocument> fresh = QelMarkdownDocument::take(markdown, font());
    if (!fresh) {
        fresh = std::make_unique<QelMarkdownDocument>();
        fresh->setAnswer(markdown, font());
    }
    QelMarkdownDocument* old = _document;
    _document = fresh.release();
    _document->setParent(this);
    setDocument(_document);
    delete old;
    setAccessibleName(markdown);
    qDeleteAll(_copyButtons);
    _copyButtons.clear();
    const QelColorScheme& c = QelTheme::colors();
    QColor iconColor = c.secondary;
    iconColor.setAlphaF(0.8f);
    for (QTextFrame* frame : _document->codeFrames()) {
        auto* copy = new QToolButton(viewport());
        copy->setObjectName(QStringLiteral("qelCopyCode"));
        copy->setAccessibleName(qelTr(QStringLiteral("msg.copyCode")));
        copy->setToolTip(copy->accessibleName());
        copy->setIcon(QelIcons::icon(QStringLiteral("content_copy"), 18, iconColor));
        copy->setIconSize(QSize(18, 18));
        copy->setFixedSize(kCopySize, kCopySize);
        copy->setCursor(Qt::PointingHandCursor);
        copy->setAutoRaise(true);
        const QString code = QelMarkdownDocument::codeOf(frame);
        connect(copy, &QToolButton::clicked, this, [this, code] {
            QelOsUtils::copyToClipboard(this, code, qelTr(QStringLiteral("copyComplete")));
        });
        copy->show();
        _copyButtons.append(copy);
    }
    updateGeometry();
    _placeCopyButtons();
}

int QelMarkdownView::heightForWidth(int width) const {
    // From a document of its own: the one shown lays out in steps as a text view drives it.
    return QelMarkdownDocument::heightFor(_markdown, font(), width);
}

QSize QelMarkdownView::sizeHint() const {
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
}

QSize QelMarkdownView::minimumSizeHint() const {
    return QSize(0, 0);
}

void QelMarkdownView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    _placeCopyButtons();
}

void QelMarkdownView::wheelEvent(QWheelEvent* event) {
    // The whole answer is always shown: the wheel scrolls the list (and never zooms the text).
    event->ignore();
}

void QelMarkdownView::_placeCopyButtons() {
    QAbstractTextDocumentLayout* layout = _document->documentLayout();
    const QList<QTextFrame*>& frames = _document->codeFrames();
    for (qsizetype i = 0; i < _copyButtons.size() && i < frames.size(); ++i) {
        layout->blockBoundingRect(_document->findBlock(frames[i]->lastPosition()));
        const QRectF box = layout->frameBoundingRect(frames[i]);
        _copyButtons[i]->move(int(box.right()) - kCopySize - 2, int(box.top()) + 2);
    }
}
