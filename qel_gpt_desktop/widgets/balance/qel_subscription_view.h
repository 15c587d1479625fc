#pragma once

#include "qel_gpt_desktop/widgets/balance/qel_billing_view.h"

#include <QCoro/QCoroTask>

class ApiRatePlan;
class UserApiService;

// The balance tab: the balance with the top-up button, the current rate plan with its price,
// expiry date and models, and the subscribe button once the subscription has expired. The
// service record is asked for at every build; the newest answer decides what shows. The view
// builds again when the application becomes active and after its dialogs close.
// Object names: "balanceText", "topUpButton", "subscriptionCard", "ratePlanText",
// "ratePriceText", "expireAtText", "subscribeButton", "modelsCard".
class QelSubscriptionView : public QelBillingView {
    Q_OBJECT
public:
    explicit QelSubscriptionView(QWidget* parent = nullptr);

private:
    void _updateScreen();
    // Shows a record read elsewhere (by the subscribe dialog) as the newest answer.
    void _showService(const UserApiService& service);
    QWidget* _content(const UserApiService& service);
    QWidget* _balanceInfo(const UserApiService& service);
    QWidget* _toTopUp();
    QCoro::Task<> _startTopUp();
    QWidget* _rateInfo(const UserApiService& service);
    QWidget* _subscriptionSection(const UserApiService& service);
    QWidget* _subscribeButton();
    QCoro::Task<> _startSubscribe();
    QWidget* _modelsTable(const ApiRatePlan& rate);

    void _onApplicationState(Qt::ApplicationState state);

    Qt::ApplicationState _lastState;
};
