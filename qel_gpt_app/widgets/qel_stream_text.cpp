#include "qel_gpt_app/widgets/qel_stream_text.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

QelStreamText::QelStreamText(QWidget* parent) : QWidget(parent) {
    _document.setDocumentMargin(0);
    _document.setUndoRedoEnabled(false);
    _document.setDefaultFont(font());
    _color = palette().color(QPalette::WindowText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void QelStreamText::setText(const QString& text) {
    _document.setPlainText(text);
    _heightMayHaveChanged();
    update();
}

void QelStreamText::appendText(const QString& text) {
    if (text.isEmpty())
        return;
    QTextCursor cursor(&_document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    _heightMayHaveChanged();
    // Only the last lines changed; repaint from the start of the last paragraph.
    const QRectF last = _document.documentLayout()->blockBoundingRect(_document.lastBlock());
    update(QRect(0, int(last.top()), width(), height() - int(last.top())));
}

void QelStreamText::setColor(const QColor& color) {
    _color = color;
    update();
}

int QelStreamText::heightForWidth(int width) const {
    if (!qFuzzyCompare(_document.textWidth(), qreal(width)))
        _document.setTextWidth(width);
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
        _document.setTextWidth(width());
        _lastHeight = int(std::ceil(_document.size().height()));
    }
}

void QelStreamText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        _document.setDefaultFont(font());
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
