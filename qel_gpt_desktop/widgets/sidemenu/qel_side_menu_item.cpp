#include "qel_gpt_desktop/widgets/sidemenu/qel_side_menu_item.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_theme.h"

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
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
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
