#include "qel_gpt_app/widgets/qel_stream_text.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

namespace {

// User state of a block that goes on the paragraph before it (its separator is not text).
constexpr int kContinuation = 1;

// Whether a paragraph can be cut at a line start and look the same: only left-to-right text
// without right-to-left letters or direction marks (whose neighbours decide across the cut),
// and a letter before the cut that fixes the direction of the whole paragraph.
bool cuttable(QStringView text, qsizetype cut, bool directionFixed) {
    qsizetype at = 0;
    for (const char32_t c : text.toUcs4()) {
        switch (QChar::direction(c)) {
        case QChar::DirL:
            directionFixed = directionFixed || at < cut;
            break;
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI: return false;
        default: break;
        }
        at += c > 0xFFFF ? 2 : 1;
    }
    return directionFixed;
}

} // namespace

QelStreamText::QelStreamText(QWidget* parent) : QWidget(parent) {
    _document.setDocumentMargin(0);
    _document.setUndoRedoEnabled(false);
    _document.setDefaultFont(font());
    _color = palette().color(QPalette::WindowText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString QelStreamText::text() const {
    QString text = _document.toPlainText();
    if (!_cut)
        return text;
    const QTextBlock first = _document.firstBlock();
    for (QTextBlock block = _document.lastBlock(); block.isValid() && block != first;
         block = block.previous())
        if (block.userState() == kContinuation)
            text.remove(block.position() - 1, 1);
    return text;
}

void QelStreamText::setText(const QString& text) {
    _document.setPlainText(text);
    _cut = false;
    _cutLastBlock();
    _heightMayHaveChanged();
    update();
}

void QelStreamText::appendText(const QString& text) {
    if (text.isEmpty())
        return;
    // Only the text from the old last block on changed; it stays where it was.
    const QRectF last = _document.documentLayout()->blockBoundingRect(_document.lastBlock());
    QTextCursor cursor(&_document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    const QTextBlock before = _document.lastBlock();
    cursor.insertText(text);
    // New paragraphs take the format of the block they break; a direction fixed for a cut
    // paragraph is not theirs.
    for (QTextBlock block = before.next(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        if (format.hasProperty(QTextFormat::LayoutDirection)) {
            format.clearProperty(QTextFormat::LayoutDirection);
            QTextCursor(block).setBlockFormat(format);
        }
    }
    cursor.endEditBlock();
    _cutLastBlock();
    _heightMayHaveChanged();
    update(QRect(0, int(last.top()), width(), height() - int(last.top())));
}

void QelStreamText::setColor(const QColor& color) {
    _color = color;
    update();
}

int QelStreamText::heightForWidth(int width) const {
    _setWidth(width);
    return int(std::ceil(_document.size().height()));
}

QSize QelStreamText::sizeHint() const {
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
}

QSize QelStreamText::minimumSizeHint() const {
    return QSize(0, QFontMetrics(font()).height());
}

void QelStreamText::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, _color);
    context.clip = event->rect();
    painter.setClipRect(event->rect());
    _document.documentLayout()->draw(&painter, context);
}

void QelStreamText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Setting the width lays out the whole text again, even when it is the same width.
    if (!qFuzzyCompare(_document.textWidth(), qreal(width()))) {
        _setWidth(width());
        _lastHeight = int(std::ceil(_document.size().height()));
    }
}

void QelStreamText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        _uncut();
        _document.setDefaultFont(font());
        _cutLastBlock();
        _heightMayHaveChanged();
    }
    QWidget::changeEvent(event);
}

void QelStreamText::_heightMayHaveChanged() {
    const int height = int(std::ceil(_document.size().height()));
    if (height != _lastHeight) {
        _lastHeight = height;
        updateGeometry();
    }
}

void QelStreamText::_setWidth(qreal width) const {
    if (qFuzzyCompare(_document.textWidth(), width))
        return;
    // Lines cut at one width are not the lines of another.
    _uncut();
    _document.setTextWidth(width);
    _cutLastBlock();
}

void QelStreamText::_cutLastBlock() const {
    if (_document.textWidth() <= 0)
        return;
    _document.size(); // lays out what is not laid out yet
    const QTextBlock block = _document.lastBlock();
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() < 2)
        return;
    const int lineStart = layout->lineAt(layout->lineCount() - 1).textStart();
    // Only where a word ended at a space: a forced line break would leave an empty line, and
    // a word too long for a line breaks anywhere and may break elsewhere as it grows.
    // The line must also start with a letter: punctuation at the start of a block takes the
    // script (and font) of what follows it instead of what went before.
    const QString text = block.text();
    const QChar before = lineStart > 0 ? text.at(lineStart - 1) : QChar();
    if (before != QLatin1Char(' ') && before != QLatin1Char('\t'))
        return;
    const QChar lead = text.at(lineStart);
    const char32_t first = lead.isHighSurrogate() && lineStart + 1 < text.size()
                               ? QChar::surrogateToUcs4(lead, text.at(lineStart + 1))
                               : lead.unicode();
    const QChar::Script script = QChar::script(first);
    if (script == QChar::Script_Common || script == QChar::Script_Inherited ||
        script == QChar::Script_Unknown)
        return;
    QTextBlockFormat format = block.blockFormat();
    const bool directionFixed = format.layoutDirection() != Qt::LayoutDirectionAuto;
    if (!cuttable(text, lineStart, directionFixed))
        return;
    // The part after the cut keeps the direction of the paragraph, not of its own first letter.
    QTextCursor cursor(block);
    if (!directionFixed) {
        format.setLayoutDirection(Qt::LeftToRight);
        cursor.setBlockFormat(format);
    }
    const int state = block.userState();
    cursor.setPosition(block.position() + lineStart);
    cursor.insertBlock(format);
    cursor.block().setUserState(kContinuation);
    cursor.block().previous().setUserState(state);
    _cut = true;
}

void QelStreamText::_uncut() const {
    if (!_cut)
        return;
    // The raw characters of the blocks (a no-break space stays one), joined where the text
    // itself broke the paragraph.
    QString raw;
    for (QTextBlock block = _document.firstBlock(); block.isValid(); block = block.next()) {
        if (block != _document.firstBlock() && block.userState() != kContinuation)
            raw += QLatin1Char('\n');
        raw += block.text();
    }
    _document.setPlainText(raw);
    _cut = false;
}
