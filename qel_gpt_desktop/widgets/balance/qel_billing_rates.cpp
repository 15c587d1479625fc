/*
 * Fetches the rate plans and lays them out as a scrolling column: the billing rules first, then
 * one card per plan in the order received. rebuild() gives the inherited load() both the request
 * and the builder that turns its result into widgets.
 */
#include "qel_gpt_desktop/widgets/balance/qel_billing_rates.h"

#include "qel_app_utils/ui/components/qel_text.h"
#include "qel_app_utils/ui/components/qel_text_label.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_desktop/api/qel_api.h"
#include "qel_gpt_desktop/widgets/balance/rate_table_widget.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

QelBillingRates::QelBillingRates(QWidget* parent) : QelBillingView(parent) {
    setObjectName(QStringLiteral("billingRates"));
    // Queued, so the request starts from the event loop once construction is over. If the view is
    // deleted before then, as a quick tab change can do, Qt drops the pending call.
    QMetaObject::invokeMethod(this, &QelBillingRates::rebuild, Qt::QueuedConnection);
}

void QelBillingRates::rebuild() {
    load([](QelApi& api) { return api.rates(); },
         [this](const ApiBillingRates& rates) { return _content(rates); });
}

QWidget* QelBillingRates::_content(const ApiBillingRates& rates) {
    const auto [scroll, layout] =
        scrollColumn(QStringLiteral("billingRatesContent"), QStringLiteral("billingRatesColumn"));
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    layout->addWidget(_billingRules());
    for (const ApiRatePlan& rate : rates.data())
        layout->addWidget(_rateInfo(rate));
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    layout->addStretch(1);
    return scroll;
}

QWidget* QelBillingRates::_billingRules() {
    // Created without a parent; adding it to the column's layout gives it one.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(20, 20, 20, 20);
    QelTextLabel* text =
        QelText::text(qelTr(QStringLiteral("billing.billingRules")), 10, QelTextStyle::bodyLarge);
    text->setObjectName(QStringLiteral("billingRules"));
    layout->addWidget(text);
    return box;
}

QWidget* QelBillingRates::_rateInfo(const ApiRatePlan& rate) {
    QFrame* card = QelBillingView::card(QStringLiteral("rateInfoCard"));
    // The cards and their labels repeat the same object names, so this property tells one plan's
    // card from another's.
    card->setProperty("rateUid", rate.uid());
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    // With no automatic spacing, the gaps are just the explicit ones: 5 between name and price, 10
    // between price and table.
    layout->setSpacing(0);
    QelTextLabel* name = QelText::text(rate.name(), 1, QelTextStyle::headlineSmall);
    name->setObjectName(QStringLiteral("rateName"));
    layout->addWidget(name);
    layout->addSpacing(5);
    QelTextLabel* price = QelText::text(rate.priceLine(), 1, QelTextStyle::titleMedium);
    price->setObjectName(QStringLiteral("ratePrice"));
    price->setColor(QelTheme::colors().primary);
    layout->addWidget(price);
    layout->addSpacing(10);
    layout->addWidget(new RateTableWidget(rate));
    return card;
}
