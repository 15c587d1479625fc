/*
 * Shows one of three billing views under a title bar and a row of tab buttons. The button group's
 * ids are the Tab values, so a click passes its id straight to showTab, which checks the button,
 * discards the old view and puts a new one from _makeContent into _area. The constructor has to
 * build the tab bar and _area before its first showTab call, because that call uses both.
 */
#include "qel_gpt_desktop/widgets/balance/qel_balance_screen.h"

#include "qel_app_utils/ui/components/qel_accessible.h"
#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/ui/components/qel_title_bar.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_desktop/widgets/balance/qel_billing_rates.h"
#include "qel_gpt_desktop/widgets/balance/qel_billing_transactions.h"
#include "qel_gpt_desktop/widgets/balance/qel_subscription_view.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// An icon name and a catalogue key; a row's position in kTabs is its Tab value, so the two orders
// must stay the same.
struct TabSpec {
    const char* icon;
    const char* key;
};

// Bank building, banknotes, open book.
constexpr TabSpec kTabs[] = {
    {"account_balance", "billing.balance"},
    {"payments", "billing.details"},
    {"menu_book", "billing.ratesInfo"},
};

// Puts both states into one icon: Qt draws the Off pixmap for an unchecked button and the On
// pixmap for the checked one, so no code swaps icons when the tab changes. Each state gets a
// pixmap for ratio 1 and ratio 2, which keeps it sharp on high-density screens.
QIcon tabIcon(const QString& name) {
    const QelColorScheme& c = QelTheme::colors();
    QIcon icon;
    for (qreal dpr : {1.0, 2.0}) {
        icon.addPixmap(QelIcons::pixmap(name, 24, c.onSurfaceVariant, dpr), QIcon::Normal,
                       QIcon::Off);
        icon.addPixmap(QelIcons::pixmap(name, 24, c.primary, dpr), QIcon::Normal, QIcon::On);
    }
    return icon;
}

} // namespace

QelBalanceScreen::QelBalanceScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("balanceScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QelTitleBar(qelTr(QStringLiteral("billing.title")), this);
    bar->setObjectName(QStringLiteral("billingTitleBar"));
    bar->setBackVisible(false);
    layout->addWidget(bar);
    layout->addWidget(_tabBar());
    _area = new QVBoxLayout;
    _area->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(_area, 1);
    // _current starts at -1, so this call passes showTab's same-tab check and builds the first
    // view.
    showTab(balanceTab);
}

QWidget* QelBalanceScreen::_tabBar() {
    const QelColorScheme& c = QelTheme::colors();
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("billingTabBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    // The transparent 3px bottom border reserves the room that the checked tab's coloured line
    // takes, so text and icon don't shift on selection. Hover and focus tint with the primary
    // colour at alpha 20 and 31 of 255, about 8% and 12%. The arguments fill %1 to %6 by number,
    // not by their order in the text: focus uses %6 although it stands before %5.
    bar->setStyleSheet(
        QStringLiteral("#billingTabBar { background: %1; border-bottom: 1px solid %2; }"
                       "QToolButton { border: none; border-bottom: 3px solid transparent;"
                       " padding: 6px 12px 4px 12px; color: %3; background: transparent;"
                       " font-weight: 500; }"
                       "QToolButton:hover { background: %4; }"
                       "QToolButton:focus { background: %6; }"
                       "QToolButton:checked { color: %5; border-bottom: 3px solid %5; }")
            .arg(QelTheme::css(c.surface), QelTheme::css(c.surfaceVariant),
                 QelTheme::css(c.onSurfaceVariant),
                 QelTheme::css(QColor(c.primary.red(), c.primary.green(), c.primary.blue(), 20)),
                 QelTheme::css(c.primary),
                 QelTheme::css(QColor(c.primary.red(), c.primary.green(), c.primary.blue(), 31))));
    // Readers call them page tabs with a selected state, not check boxes; the arrow keys
    // move between them (the exclusive group's own keys) and select as they go.
    QelAccessible::markPageTabList(bar);
    bar->setAccessibleName(qelTr(QStringLiteral("billing.title")));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _tabs = new QButtonGroup(this);
    _tabs->setExclusive(true);
    // The bound must match the rows of kTabs and the Tab values, which end at ratesTab = 2.
    for (int i = 0; i < 3; ++i) {
        const QString text = qelTr(QString::fromLatin1(kTabs[i].key));
        auto* tab = new QToolButton(bar);
        tab->setObjectName(QStringLiteral("billingTab%1").arg(i));
        tab->setAccessibleName(text);
        tab->setText(text);
        tab->setIcon(tabIcon(QString::fromLatin1(kTabs[i].icon)));
        tab->setIconSize(QSize(24, 24));
        tab->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        tab->setCheckable(true);
        tab->setCursor(Qt::PointingHandCursor);
        tab->setFont(QelTheme::font(QelTextStyle::titleSmall));
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tab->setMinimumHeight(64);
        QelAccessible::markPageTab(tab);
        _tabs->addButton(tab, i);
        row->addWidget(tab, 1);
    }
    // idClicked reports user clicks and not setChecked, so showTab can check a button without
    // calling itself again.
    connect(_tabs, &QButtonGroup::idClicked, this, &QelBalanceScreen::showTab);
    return bar;
}

void QelBalanceScreen::showTab(int tab) {
    // Clicking the tab already on show ends here, so it neither rebuilds the view nor repeats its
    // request. From tab 0, showTab(1) goes on, while a second showTab(1) or a showTab(3) changes
    // nothing.
    if (tab < 0 || tab > ratesTab || tab == _current)
        return;
    _current = tab;
    // Needed for calls from code, where no click has checked the button; the exclusive group
    // unchecks the previous one.
    _tabs->button(tab)->setChecked(true);
    // Only the tab on show exists: each visit builds it, and so asks the backend, anew.
    if (_content) {
        _area->removeWidget(_content);
        // Deleted at once rather than later, so showTab must not be called from a handler running
        // inside the old view. The QPointer then becomes null by itself.
        delete _content;
    }
    _content = _makeContent(tab);
    _area->addWidget(_content, 1);
    // A widget created under an already visible parent starts hidden.
    _content->show();
}

// The screen is the parent of each view, so it frees the last one with itself. The default branch
// serves ratesTab, as showTab has already rejected values outside 0 to 2.
QWidget* QelBalanceScreen::_makeContent(int tab) {
    switch (tab) {
    case balanceTab:
        return new QelSubscriptionView(this);
    case detailsTab:
        return new QelBillingTransactions(this);
    default:
        return new QelBillingRates(this);
    }
}
