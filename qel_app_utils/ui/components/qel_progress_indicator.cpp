/*
 * Draws a three-quarter arc that a timer turns step by step. Showing the widget starts the timer
 * and hiding it stops it, so a hidden indicator causes no repaints; the angle is kept and the turn
 * goes on from there.
 */
#include "qel_app_utils/ui/components/qel_progress_indicator.h"

#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"

#include <QPainter>

QelProgressIndicator::QelProgressIndicator(int diameter, QWidget* parent)
    : QWidget(parent), _color(QelTheme::colors().primary) {
    setObjectName(QStringLiteral("qelProgressIndicator"));
    setFixedSize(diameter, diameter);
    setAccessibleName(qelTr(QStringLiteral("a11y.progress")));
    _timer.setInterval(16);
    connect(&_timer, &QTimer::timeout, this, [this] {
        // Six degrees per 16 ms tick makes 60 ticks, or roughly one second, for a full turn.
        _angle = (_angle + 6) % 360;
        update();
    });
}

void QelProgressIndicator::setColor(const QColor& color) {
    _color = color;
    update();
}

void QelProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At the default 36 pixels the stroke is 4 wide and the arc's box is 28; the inset keeps the
    // round caps inside the widget.
    const qreal stroke = width() / 9.0;
    QPen pen(_color, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF arc = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
    // turns it clockwise.
    painter.drawArc(arc, -_angle * 16, 270 * 16);
}

void QelProgressIndicator::showEvent(QShowEvent* event) {
    _timer.start();
    QWidget::showEvent(event);
}

void QelProgressIndicator::hideEvent(QHideEvent* event) {
    _timer.stop();
    QWidget::hideEvent(event);
}
