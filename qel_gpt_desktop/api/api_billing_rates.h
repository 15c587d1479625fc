#pragma once

#include "qel_gpt_desktop/api/api_rate_plan.h"

#include <QList>

// The rate plans on offer, in the backend's order.
class ApiBillingRates {
public:
    explicit ApiBillingRates(QList<ApiRatePlan> data);

    static ApiBillingRates fromJson(const QelJson& json);
    QelJson toJson() const;

    const QList<ApiRatePlan>& data() const { return _data; }

private:
    QList<ApiRatePlan> _data;
};
