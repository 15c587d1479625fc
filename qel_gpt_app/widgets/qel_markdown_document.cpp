#include "qel_gpt_app/widgets/qel_markdown_document.h"

#include "qel_app_utils/ui/components/qel_theme.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <md4c.h>

#include <algorithm>
#include <cmath>
#include <stack>
#include <utility>

namespace {

constexpr int kCodePadding = 10;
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
            format.setRightMargin(copyControlSize);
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
