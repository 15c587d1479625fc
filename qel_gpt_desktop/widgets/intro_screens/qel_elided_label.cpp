/*
 * Draws text in at most a set number of lines and ends it with an ellipsis when some is left over.
 * _linesFor does the wrapping and cutting, and the size hints, isElided and paintEvent all rely on
 * it or on _lineHeight, so the measured height and the drawn lines agree. No lines are cached:
 * they are worked out again for the width at hand. Changes to text or font therefore need just a
 * new layout pass and a repaint.
 */
#include "qel_gpt_desktop/widgets/intro_screens/qel_elided_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <cmath>

namespace {
const QChar kEllipsis(0x2026);

QString trimmedEnd(QString s) {
    while (!s.isEmpty() && s.back().isSpace())
        s.chop(1);
    return s;
}
} // namespace

QelElidedLabel::QelElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), _text(text), _maxLines(qMax(1, maxLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth(), since a narrower label needs more lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Holds the full text even when the drawn text is cut.
    setAccessibleName(_text);
}

void QelElidedLabel::setText(const QString& text) {
    if (text == _text)
        return;
    _text = text;
    setAccessibleName(_text);
    updateGeometry();
    update();
}

void QelElidedLabel::setAlignment(Qt::Alignment alignment) {
    _alignment = alignment;
    // Alignment moves lines sideways without changing their number, so the geometry stands.
    update();
}

int QelElidedLabel::_lineHeight() const {
    // Rounded up to whole pixels, so 16.2 becomes 17 both in the height and in the drawing step.
    return int(std::ceil(QFontMetricsF(font()).lineSpacing()));
}

QStringList QelElidedLabel::_linesFor(int width, bool* elided) const {
    QStringList lines;
    if (elided)
        *elided = false;
    const qreal w = qMax(1, width);
    const QFontMetricsF metrics(font());
    // Empty text still splits into one empty paragraph, so the label keeps the height of one line.
    const QStringList paragraphs = _text.split(QLatin1Char('\n'));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    for (int p = 0; p < paragraphs.size(); ++p) {
        const QString& paragraph = paragraphs[p];
        const bool lastParagraph = p + 1 == paragraphs.size();
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.beginLayout();
        QList<int> starts;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(w);
            starts << line.textStart();
        }
        layout.endLayout();
        if (starts.isEmpty())
            starts << 0; // an empty paragraph is one empty line

        for (int i = 0; i < starts.size(); ++i) {
            const bool lastLineOfText = lastParagraph && i + 1 == starts.size();
            // With a limit of 3 and five lines of text, this holds once two lines are stored and
            // the third is due.
            if (lines.size() + 1 == _maxLines && !lastLineOfText) {
                // The final line allowed: what remains of this paragraph, cut with an ellipsis.
                QString rest = trimmedEnd(paragraph.mid(starts[i]));
                // The last line of a paragraph already fits, so elidedText would leave it whole
                // and hide that more paragraphs follow. The added ellipsis shows it, and
                // elidedText shortens the result if it is now too wide.
                if (i + 1 == starts.size())
                    rest += kEllipsis; // the cut falls at a line break
                lines << metrics.elidedText(rest, Qt::ElideRight, w);
                if (elided)
                    *elided = true;
                return lines;
            }
            const int end = i + 1 < starts.size() ? starts[i + 1] : paragraph.size();
            // Spaces left at a wrap would push centred or right-aligned lines off their place.
            lines << trimmedEnd(paragraph.mid(starts[i], end - starts[i]));
        }
    }
    return lines;
}

bool QelElidedLabel::isElided() const {
    // The answer holds for the present width and can change on a resize.
    bool elided = false;
    _linesFor(contentsRect().width(), &elided);
    return elided;
}

int QelElidedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int lines = int(_linesFor(width - m.left() - m.right()).size());
    return lines * _lineHeight() + m.top() + m.bottom();
}

QSize QelElidedLabel::sizeHint() const {
    // Wide enough for the longest paragraph; layouts narrow it as needed.
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString& paragraph : _text.split(QLatin1Char('\n')))
        widest = qMax(widest, metrics.horizontalAdvance(paragraph));
    const QMargins m = contentsMargins();
    const int w = int(std::ceil(widest)) + m.left() + m.right();
    // heightForWidth() takes the width with margins and subtracts them itself.
    return {w, heightForWidth(w)};
}

QSize QelElidedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return {m.left() + m.right() + 20, _lineHeight() + m.top() + m.bottom()};
}

void QelElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QRect area = contentsRect();
    const int lineHeight = _lineHeight();
    // Swaps left and right in a right-to-left layout unless the alignment is absolute.
    const Qt::Alignment horizontal =
        QStyle::visualAlignment(layoutDirection(), _alignment) & Qt::AlignHorizontal_Mask;
    int y = area.top();
    for (const QString& line : _linesFor(area.width())) {
        painter.drawText(QRect(area.left(), y, area.width(), lineHeight),
                         int(horizontal | Qt::AlignVCenter) | Qt::TextSingleLine, line);
        y += lineHeight;
    }
}

void QelElidedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // A new font changes both the wrapping and the line height, so the size is asked for
        // again.
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}
