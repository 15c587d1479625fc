#include "qel_gpt_desktop/widgets/balance/qel_balance_screen.h"

#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"

#include <QLabel>
#include <QVBoxLayout>

QelBalanceScreen::QelBalanceScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("balanceScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    auto* title = new QLabel(qelTr(QStringLiteral("billing.title")), this);
    title->setObjectName(QStringLiteral("billingTitle"));
    title->setFont(QelTheme::font(QelTextStyle::titleLarge));
    layout->addWidget(title);
    layout->addStretch(1);
}
