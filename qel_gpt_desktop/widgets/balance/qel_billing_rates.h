#pragma once

#include "qel_gpt_desktop/widgets/balance/qel_billing_view.h"

class ApiBillingRates;
class ApiRatePlan;

// The rate plans tab: the billing rules, then one card per plan with its name, price line and
// models. Informs only; the plans are asked for at every build.
// Object names: "billingRules", "rateInfoCard" (one per plan, property "rateUid").
class QelBillingRates : public QelBillingView {
    Q_OBJECT
public:
    explicit QelBillingRates(QWidget* parent = nullptr);

    // Asks the backend again; the newest answer replaces what shows.
    void rebuild();

private:
    QWidget* _content(const ApiBillingRates& rates);
    static QWidget* _billingRules();
    static QWidget* _rateInfo(const ApiRatePlan& rate);
};
