/*
 * Holds one body widget in a column without margins and builds the parts the billing views have in
 * common. load(), a template in the header, takes a ticket, asks the client found by _api() and
 * passes the finished content or an error box to setBody(). Progress is set in the constructor and
 * not by load(), so a later load leaves the previous body on show until its answer arrives.
 */
#include "qel_gpt_desktop/widgets/balance/qel_billing_view.h"

#include "qel_app_utils/ui/components/qel_busy_view.h"
#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_gpt_desktop/widgets/qel_api_data.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

QelBillingView::QelBillingView(QWidget* parent) : QWidget(parent) {
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    setBody(progress());
}

// Takes ownership of body, which must not be null. The old body is deleted at once, so pointers
// into it are dead when this returns.
void QelBillingView::setBody(QWidget* body) {
    if (_body) {
        _layout->removeWidget(_body);
        delete _body;
    }
    _body = body;
    _layout->addWidget(_body, 1);
    _body->show();
}

// Searches upwards at the time of the call, so the view must already stand under its holder.
// load() calls it inside its try block.
std::shared_ptr<QelApi> QelBillingView::_api() const {
    return QelApiData::of(this).api();
}

QelBillingView::ScrollColumn QelBillingView::scrollColumn(const QString& name,
                                                          const QString& columnName) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* column = new QWidget;
    column->setObjectName(columnName);
    // Bound to the column's name, since a rule without a selector would also reach the widgets
    // inside the column.
    column->setStyleSheet(QStringLiteral("#%1 { background: transparent; }").arg(columnName));
    auto* layout = new QVBoxLayout(column);
    // The column gets its layout before this call, as QScrollArea requires.
    scroll->setWidget(column);
    scroll->viewport()->setAutoFillBackground(false);
    return {scroll, layout};
}

QWidget* QelBillingView::progress() {
    return new QelBusyView(QStringLiteral("billingProgress"));
}

QWidget* QelBillingView::errorBox(const QString& description) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("billingError"));
    auto* layout = new QVBoxLayout(view);
    layout->addStretch(1);
    auto* icon = new QLabel(view);
    icon->setPixmap(
        QelIcons::pixmap(QStringLiteral("error_outline"), 40, QelTheme::colors().error));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = new QLabel(QStringLiteral("Billing Error: ") + description, view);
    text->setObjectName(QStringLiteral("billingErrorText"));
    // Error texts quote what the backend sent: shown as written, never as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setFont(QelTheme::font(QelTextStyle::bodyLarge));
    text->setStyleSheet(
        QStringLiteral("color: %1; padding: 16px;").arg(QelTheme::css(QelTheme::colors().error)));
    layout->addWidget(text);
    layout->addStretch(1);
    return view;
}

QFrame* QelBillingView::card(const QString& name, const QColor& color) {
    auto* frame = new QFrame;
    frame->setObjectName(name);
    frame->setProperty("qelCardColor", color);
    // The selector names the card because a plain QFrame rule would also style the labels inside:
    // QLabel is a QFrame. Renaming a card later would lose its look.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }")
                             .arg(name, QelTheme::css(color)));
    // Elevation 1 of Material 3 cards.
    auto* shadow = new QGraphicsDropShadowEffect(frame);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 60));
    frame->setGraphicsEffect(shadow);
    return frame;
}

QFrame* QelBillingView::card(const QString& name) {
    return card(name, QelTheme::colors().cardColor);
}

void QelBillingView::contentSizeChanged(QWidget* inside) {
    // Starts at the widget itself and stops at the nearest scroll area; without one nothing
    // happens.
    for (QWidget* w = inside; w; w = w->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            if (scroll->widget())
                scroll->widget()->updateGeometry();
            scroll->updateGeometry();
            return;
        }
    }
}
