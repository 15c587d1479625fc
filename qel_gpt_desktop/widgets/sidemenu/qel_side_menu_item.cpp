#include "qel_gpt_desktop/widgets/sidemenu/qel_side_menu_item.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kHeight = 50;
constexpr int kIcon = 24;
constexpr int kTitlePx = 17;
constexpr int kRadius = 5;
} // namespace

QelSideMenuItem::QelSideMenuItem(const QString& iconName, const QString& title, QWidget* parent)
    : QAbstractButton(parent), _iconName(iconName), _title(title) {
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab; a click leaves no focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(title);
    setText(title);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void QelSideMenuItem::setCompact(bool compact) {
    _compact = compact;
    setToolTip(compact ? _title : QString());
    update();
}

void QelSideMenuItem::setSelected(bool selected) {
    _selected = selected;
    // A checkable item reports its selection to screen readers (as a page tab's state).
    if (isCheckable())
        setChecked(selected);
    update();
}

void QelSideMenuItem::nextCheckState() {
    // A click asks for the page; the menu marks the selection when the page changes.
}

void QelSideMenuItem::keyPressEvent(QKeyEvent* event) {
    // Space presses any button; a menu item takes Enter as well.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !event->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QSize QelSideMenuItem::sizeHint() const { return {kHeight, kHeight}; }
QSize QelSideMenuItem::minimumSizeHint() const { return {kIcon, kHeight}; }

void QelSideMenuItem::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void QelSideMenuItem::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void QelSideMenuItem::paintEvent(QPaintEvent*) {
    const QelColorScheme& c = QelTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const QColor fg = _selected ? c.primary : c.onPrimary;
    if (_selected || _hovered) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        p.fillPath(path, _selected ? c.onPrimary : c.focus);
    }
    if (hasFocus()) {
        // The keyboard focus: a ring inside the item, visible on either background.
        p.setPen(QPen(_selected ? c.primary : c.onPrimary, 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), kRadius - 1, kRadius - 1);
    }
    // The icon stays in the same place in both modes, so the width animation does not jump.
    const int iconX = (_compact ? (width() - kIcon) / 2 : 13);
    const QRect iconRect(iconX, (height() - kIcon) / 2, kIcon, kIcon);
    p.drawPixmap(iconRect, QelIcons::pixmap(_iconName, kIcon, fg, devicePixelRatioF()));
    if (_compact)
        return;
    QFont font = QelTheme::font(QelTextStyle::titleMedium);
    font.setPixelSize(kTitlePx);
    p.setFont(font);
    p.setPen(fg);
    const QRect textRect(iconRect.right() + 16, 0, width() - iconRect.right() - 24, height());
    const QString elided = p.fontMetrics().elidedText(_title, Qt::ElideRight, textRect.width());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, elided);
}
