/*
 * Lays out and paints a text limited to a number of lines, fading the end when something is left
 * out. _fit does the measuring behind the height, the line count and the truncation query, while
 * paintEvent runs its own layout loop with the same wrap option, line limit and tolerance. The two
 * loops must stay in step, or the height given to the label no longer matches what is drawn. Both
 * start from _display, which turns line breaks into a form the layout understands.
 */
#include "qel_app_utils/ui/components/qel_text_label.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace {

QTextOption optionFor(int maxLines) {
    QTextOption option;
    // One line runs on to the edge and fades there; more lines wrap at words first.
    option.setWrapMode(maxLines == 1 ? QTextOption::NoWrap
                                     : QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

} // namespace

QelTextLabel::QelTextLabel(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), _text(text), _maxLines(qMax(1, maxLines)) {
    setObjectName(QStringLiteral("qelText"));
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts consult heightForWidth only when the size policy says the height depends on the
    // width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void QelTextLabel::setText(const QString& text) {
    if (text == _text)
        return;
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void QelTextLabel::setMaxLines(int maxLines) {
    _maxLines = qMax(1, maxLines);
    updateGeometry();
    update();
}

void QelTextLabel::setColor(const QColor& color) {
    _color = color;
    update();
}

// QTextLayout breaks lines at the Unicode line separator, not at a newline. The pair "\r\n" is
// replaced first; otherwise its "\r" would stay behind in the text.
QString QelTextLabel::_display() const {
    QString display = _text;
    display.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    display.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return display;
}

QelTextLabel::Fit QelTextLabel::_fit(int width) const {
    const QString display = _display();
    QTextLayout layout(display, font());
    layout.setTextOption(optionFor(_maxLines));
    layout.beginLayout();
    Fit fit;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(qMax(1, width));
        // This line lies beyond the limit, so it proves that text is hidden without being counted.
        // With a limit of 2 and a text wrapping to 3 lines, the third pass sets truncated and
        // leaves lines at 2.
        if (fit.lines == _maxLines) {
            fit.truncated = true;
            break;
        }
        ++fit.lines;
        fit.height += line.height();
        // Catches an unwrapped line running past the edge. Half a pixel is tolerated for
        // fractional text widths: at width 100, 100.4 still fits and 101 does not.
        if (line.naturalTextWidth() > width + 0.5)
            fit.truncated = true;
    }
    layout.endLayout();
    // If the layout yields no line, one line of the font's height is reported, so the label does
    // not collapse.
    if (fit.lines == 0) {
        fit.lines = 1;
        fit.height = QFontMetricsF(font()).height();
    }
    return fit;
}

int QelTextLabel::visibleLineCount(int width) const { return _fit(width).lines; }

bool QelTextLabel::isTruncated(int width) const { return _fit(width).truncated; }

int QelTextLabel::heightForWidth(int width) const {
    // Rounded up so that the last line keeps its bottom pixels: a height of 36.8 becomes 37.
    return int(std::ceil(_fit(width).height));
}

QSize QelTextLabel::sizeHint() const {
    // As wide as the longest line of the text when nothing wraps.
    QTextLayout layout(_display(), font());
    // Without wrapping, lines still end at line separators, so the widest of the text's own lines
    // decides the width, including lines beyond the limit.
    layout.setTextOption(optionFor(1));
    layout.beginLayout();
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(1e6);
        widest = qMax(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    const int w = int(std::ceil(widest));
    return QSize(w, heightForWidth(qMax(1, w)));
}

QSize QelTextLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    // Lets a layout squeeze the label to about four average characters, or to the whole text if
    // that is narrower.
    return QSize(qMin(sizeHint().width(), fm.averageCharWidth() * 4), fm.height());
}

void QelTextLabel::changeEvent(QEvent* event) {
    // The size hints are computed from the font, so the parent layout has to ask for them again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void QelTextLabel::paintEvent(QPaintEvent*) {
    const QString display = _display();
    const int w = width();
    const qreal dpr = devicePixelRatioF();
    // The text is painted into a transparent image first, because the fade erases alpha and would
    // otherwise eat into whatever lies behind the label. The image is sized in device pixels but
    // painted in logical ones: a 100 × 20 label at ratio 2 gets 200 × 40.
    QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);

    QPainter p(&layer);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(_color.value_or(palette().color(foregroundRole())));
    p.setFont(font());

    QTextLayout layout(display, font());
    layout.setTextOption(optionFor(_maxLines));
    layout.beginLayout();
    qreal y = 0;
    int shown = 0;
    bool truncated = false;
    QTextLine last;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(qMax(1, w));
        if (shown == _maxLines) {
            truncated = true;
            break;
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++shown;
        // After the loop this is the last line within the limit; the extra line that reveals
        // truncation is neither positioned nor drawn.
        last = line;
        truncated = truncated || line.naturalTextWidth() > w + 0.5;
    }
    layout.endLayout();

    if (!truncated || !last.isValid()) {
        layout.draw(&p, QPointF(0, 0));
    } else {
        // Every line but the last as laid out; the last runs on unwrapped to the edge.
        for (int i = 0; i < shown - 1; ++i)
            layout.lineAt(i).draw(&p, QPointF(0, 0));
        // Starts again at the first character of the last visible line and takes everything up to
        // the next line break. Laid out without wrapping, the text then fills the line to the
        // edge, where word wrapping would have left a gap.
        QString tail = display.mid(last.textStart());
        const qsizetype cut = tail.indexOf(QChar::LineSeparator);
        if (cut >= 0)
            tail.truncate(cut);
        QTextLayout tailLayout(tail, font());
        tailLayout.setTextOption(optionFor(1));
        tailLayout.beginLayout();
        QTextLine tailLine = tailLayout.createLine();
        tailLine.setLineWidth(qMax(1, w));
        tailLine.setPosition(QPointF(0, last.y()));
        tailLayout.endLayout();
        tailLayout.draw(&p, QPointF(0, 0));

        // Fade the end of the last line out (destination-in with a falling alpha).
        const qreal end = qMin<qreal>(w, tailLine.naturalTextWidth());
        const qreal fadeWidth = qMin<qreal>(QFontMetricsF(font()).height() * 2.5, w / 3.0);
        QLinearGradient fade(end - fadeWidth, 0, end, 0);
        fade.setColorAt(0, QColor(0, 0, 0, 255));
        fade.setColorAt(1, QColor(0, 0, 0, 0));
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        // Covers the last line's strip only, leaving the lines above at full strength. Left of the
        // gradient its opaque end colour applies and keeps the text.
        p.fillRect(QRectF(0, last.y(), w, height() - last.y()), fade);
    }
    p.end();
    QPainter(this).drawImage(0, 0, layer);
}
