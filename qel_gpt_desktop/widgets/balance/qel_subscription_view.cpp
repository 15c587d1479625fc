/*
 * Shows the account's balance and rate plan, and opens the dialogs for topping up and subscribing.
 * Each refresh runs through _updateScreen() and load() to _content(), which builds the whole
 * widget tree anew from one service record, so no part of the screen is updated in place. The two
 * dialog coroutines wait until their dialog closes and then refresh. While the subscribe dialog is
 * still open it can also deliver a record of its own, which _showService() puts on show.
 */
#include "qel_gpt_desktop/widgets/balance/qel_subscription_view.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/ui/components/qel_text.h"
#include "qel_app_utils/ui/components/qel_text_label.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/number_text.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_gpt_desktop/api/qel_api.h"
#include "qel_gpt_desktop/widgets/balance/qel_locale_date.h"
#include "qel_gpt_desktop/widgets/balance/rate_selection.h"
#include "qel_gpt_desktop/widgets/balance/rate_table_widget.h"
#include "qel_gpt_desktop/widgets/payments/qel_on_pay_order.h"
#include "qel_gpt_desktop/widgets/qel_api_data.h"

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QPushButton* filledButton(const QString& text, const QString& name) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setProperty("qelFilled", true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The name goes to the label, not to the cell around it, so a lookup by name finds the text
// itself. Caption cells pass an empty name and their label stays unnamed.
QWidget* tableCell(const QString& text, const QString& name) {
    auto* cell = new QWidget;
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(8, 8, 8, 8);
    QelTextLabel* label = QelText::text(text, 1, QelTextStyle::bodyMedium);
    if (!name.isEmpty())
        label->setObjectName(name);
    layout->addWidget(label);
    return cell;
}

QWidget* heading(const QString& text) {
    QelTextLabel* label = QelText::text(text, 1, QelTextStyle::headlineSmall);
    return label;
}

} // namespace

// The base constructor has already created the layout and the progress body, so layout() is valid
// here. _lastState starts from the real state: a view created in an active application does not
// take a repeated "active" for a return.
QelSubscriptionView::QelSubscriptionView(QWidget* parent)
    : QelBillingView(parent), _lastState(QGuiApplication::applicationState()) {
    setObjectName(QStringLiteral("subscriptionView"));
    layout()->setContentsMargins(20, 20, 20, 20);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &QelSubscriptionView::_onApplicationState);
    // The first build runs once the view stands under its holder.
    QMetaObject::invokeMethod(this, &QelSubscriptionView::_updateScreen, Qt::QueuedConnection);
}

void QelSubscriptionView::_onApplicationState(Qt::ApplicationState state) {
    // Only coming back to the foreground asks again; other changes are ignored.
    const bool resumed = state == Qt::ApplicationActive && _lastState != Qt::ApplicationActive;
    // Stored on each change, so the next one is compared with its direct predecessor: active to
    // inactive asks nothing, inactive to active asks once.
    _lastState = state;
    if (resumed)
        _updateScreen();
}

// Safe to call while an earlier request is running, because load() lets the newest ticket win. The
// body on show stays until the answer or an error replaces it.
void QelSubscriptionView::_updateScreen() {
    load([](QelApi& api) { return api.userService(); },
         [this](const UserApiService& service) { return _content(service); });
}

namespace {

// Wraps a record already at hand in a finished task, so that load() can await it like a request.
// The parameter is taken by value because the coroutine needs a copy of its own.
QCoro::Task<UserApiService> ready(UserApiService service) {
    co_return service;
}

} // namespace

// Goes through load() instead of calling setBody() directly, because that takes a new ticket: an
// older request that answers late can then no longer overwrite this record. The lambda copies the
// record, since the caller's reference need not live as long as the coroutine.
void QelSubscriptionView::_showService(const UserApiService& service) {
    load([service](QelApi&) { return ready(service); },
         [this](const UserApiService& record) { return _content(record); });
}

// Runs inside the try block of load(), so an exception thrown while building shows as the error
// box.
QWidget* QelSubscriptionView::_content(const UserApiService& service) {
    const auto [scroll, layout] =
        scrollColumn(QStringLiteral("subscriptionContent"), QStringLiteral("subscriptionColumn"));
    // Room for the cards' shadows, and off the scroll bar.
    layout->setContentsMargins(2, 2, 12, 4);
    layout->setSpacing(0);
    // Left alignment keeps the card at its own width; the rate section below has no alignment and
    // fills the column, which leaves room for the models table.
    layout->addWidget(_balanceInfo(service), 0, Qt::AlignLeft);
    layout->addSpacing(30);
    layout->addWidget(_rateInfo(service));
    layout->addStretch(1);
    return scroll;
}

QWidget* QelSubscriptionView::_balanceInfo(const UserApiService& service) {
    QFrame* card = QelBillingView::card(QStringLiteral("balanceCard"));
    card->setMaximumWidth(400);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 24, 12);
    row->setSpacing(16);
    auto* icon = new QLabel(card);
    icon->setPixmap(QelIcons::pixmap(QStringLiteral("workspace_premium"), 50,
                                     QelTheme::colors().primary, devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QHBoxLayout;
    title->setSpacing(10);
    QelTextLabel* balance =
        QelText::text(QelNumberText::of(service.balance()), 1, QelTextStyle::headlineLarge);
    balance->setObjectName(QStringLiteral("balanceText"));
    balance->setColor(QelTheme::colors().primary);
    // The number takes the spare width and the button keeps its own size.
    title->addWidget(balance, 1, Qt::AlignVCenter);
    title->addWidget(_toTopUp(), 0, Qt::AlignVCenter);
    texts->addLayout(title);
    QelTextLabel* unit =
        QelText::text(qelTr(QStringLiteral("billing.rub")), 1, QelTextStyle::bodyMedium);
    unit->setColor(QelTheme::colors().onSurfaceVariant);
    texts->addWidget(unit);
    row->addLayout(texts, 1);
    return card;
}

QWidget* QelSubscriptionView::_toTopUp() {
    QPushButton* button =
        filledButton(qelTr(QStringLiteral("pay.topUp")), QStringLiteral("topUpButton"));
    connect(button, &QPushButton::clicked, this, [this] { _startTopUp(); });
    return button;
}

namespace {

// The client above place, or none outside the shell (nothing to open a dialog for then).
std::shared_ptr<QelApi> apiAbove(const QWidget* place) {
    // A missing holder is an ordinary result here, not an error: the callers test for null and
    // return without opening a dialog.
    auto* holder = QelInheritedWidget::findAbove<QelApiData>(place);
    return holder ? holder->api() : nullptr;
}

} // namespace

// The view may be destroyed while the dialog is open, so after the wait it is reached through
// self, never through this. The local api pointer keeps the client alive for as long as the
// coroutine runs.
QCoro::Task<> QelSubscriptionView::_startTopUp() {
    QPointer<QelSubscriptionView> self(this);
    std::shared_ptr<QelApi> api = apiAbove(this);
    if (!api)
        co_return;
    // The dialog's content gets a holder of its own, so that it finds the client above itself
    // wherever the dialog is placed.
    auto* content = new QelApiData(api, new QelOnPayOrder);
    co_await QelLauncher::widgetDialog(this, content, QelText::text(qelTr("pay.topUp")));
    // Whatever closed the dialog, the balance may have changed.
    if (self)
        self->_updateScreen();
}

QWidget* QelSubscriptionView::_rateInfo(const UserApiService& service) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(heading(qelTr(QStringLiteral("billing.subscription"))));
    layout->addSpacing(5);
    layout->addWidget(_subscriptionSection(service), 0, Qt::AlignLeft);
    layout->addSpacing(20);
    layout->addWidget(heading(qelTr(QStringLiteral("billing.generationPricing"))));
    layout->addSpacing(5);
    layout->addWidget(_modelsTable(service.rate()));
    return column;
}

// The expiry is read once and decides the card's colour, its "expired" property and whether the
// subscribe button exists, so the three cannot disagree within one build.
QWidget* QelSubscriptionView::_subscriptionSection(const UserApiService& service) {
    const bool expired = service.isExpired();
    const QelColorScheme& colors = QelTheme::colors();
    QFrame* card = QelBillingView::card(QStringLiteral("subscriptionCard"),
                                        expired ? colors.errorContainer : colors.cardColor);
    card->setProperty("expired", expired);
    card->setMinimumWidth(300);
    card->setMaximumWidth(400);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    // The value column takes the spare width, so the captions need no more than their own.
    grid->setColumnStretch(1, 1);
    const ApiRatePlan& rate = service.rate();
    grid->addWidget(tableCell(qelTr(QStringLiteral("billing.ratePlan")), {}), 0, 0);
    grid->addWidget(tableCell(rate.name(), QStringLiteral("ratePlanText")), 0, 1);
    grid->addWidget(tableCell(qelTr(QStringLiteral("billing.ratePrice")), {}), 1, 0);
    grid->addWidget(tableCell(rate.priceLine(), QStringLiteral("ratePriceText")), 1, 1);
    grid->addWidget(tableCell(qelTr(QStringLiteral("billing.expireAt")), {}), 2, 0);
    grid->addWidget(
        tableCell(QelLocaleDate::yMd(service.expireAt().date()), QStringLiteral("expireAtText")),
        2, 1);
    layout->addLayout(grid);
    if (expired) {
        layout->addSpacing(20);
        layout->addWidget(_subscribeButton(), 0, Qt::AlignLeft);
    }
    return card;
}

QWidget* QelSubscriptionView::_subscribeButton() {
    QPushButton* button = filledButton(qelTr(QStringLiteral("billing.subscribe")),
                                       QStringLiteral("subscribeButton"));
    connect(button, &QPushButton::clicked, this, [this] { _startSubscribe(); });
    return button;
}

// Waits for the dialog in the same way as _startTopUp(). On success RateSelection calls the
// callback given here, which closes the dialog; that ends the wait and leads to the refresh. A
// dialog closed without subscribing refreshes as well.
QCoro::Task<> QelSubscriptionView::_startSubscribe() {
    QPointer<QelSubscriptionView> self(this);
    std::shared_ptr<QelApi> api = apiAbove(this);
    if (!api)
        co_return;
    // The callback holds the guarded pointer, not this, because the dialog's content might call it
    // after the view is gone.
    auto* selection = new RateSelection([self] { QelLauncher::closeTopmost(self); });
    // After a subscription of unknown outcome the tab beneath shows the account as read.
    connect(selection, &RateSelection::serviceRead, this, &QelSubscriptionView::_showService);
    auto* content = new QelApiData(api, selection);
    co_await QelLauncher::widgetDialog(this, content, QelText::text(qelTr("billing.subscribe")));
    if (self)
        self->_updateScreen();
}

QWidget* QelSubscriptionView::_modelsTable(const ApiRatePlan& rate) {
    QFrame* card = QelBillingView::card(QStringLiteral("modelsCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(new RateTableWidget(rate));
    return card;
}
