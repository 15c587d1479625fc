/*
 * Draws a rounded outline around a target widget while that widget has the focus. The ring is the
 * target's sibling, not its child, so it can reach past the target's edges; an event filter on the
 * target calls _follow, which places, shows or hides it.
 */
#include "qel_app_utils/ui/components/qel_focus_ring.h"

#include "qel_app_utils/ui/components/qel_theme.h"

#include <QEvent>
#include <QPainter>

QelFocusRing::QelFocusRing(QWidget* target) : QWidget(target->parentWidget()), _target(target) {
    setObjectName(QStringLiteral("qelFocusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    // Deleted with the target; follows it into another parent.
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    target->installEventFilter(this);
}

bool QelFocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _target) {
        switch (event->type()) {
        case QEvent::ParentChange:
            // Changing the parent hides a widget, so _follow has to run afterwards to show the
            // ring again.
            setParent(_target->parentWidget());
            _follow();
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            _follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void QelFocusRing::_follow() {
    QWidget* parent = parentWidget();
    // Without a parent the ring would be a window of its own, so it stays hidden.
    if (!_target || !parent || !_target->hasFocus() || !_target->isVisible()) {
        hide();
        return;
    }
    // Outside the target's edges, as far as its parent reaches.
    const QRect around =
        _target->geometry().adjusted(-outset, -outset, outset, outset).intersected(parent->rect());
    setGeometry(around);
    // Siblings added later would otherwise cover it.
    raise();
    show();
    update();
}

void QelFocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QelTheme::colors().primary, 2));
    painter.setBrush(Qt::NoBrush);
    // Half of the 2-pixel pen falls outside the path; moving in by 1 keeps the whole line within
    // the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}
