/*
 * Converts between a JSON object with a "data" array and a list of plans, keeping the order both
 * ways and leaving each element to ApiRatePlan.
 */
#include "qel_gpt_desktop/api/api_billing_rates.h"

ApiBillingRates::ApiBillingRates(QList<ApiRatePlan> data) : _data(std::move(data)) {}

ApiBillingRates ApiBillingRates::fromJson(const QelJson& json) {
    const QelJson& obj = QelJsonRead::object(json, "rates");
    QList<ApiRatePlan> data;
    // An exception from one plan ends the whole read, with no partial list.
    for (const QelJson& element : QelJsonRead::array(obj, "data"))
        data.append(ApiRatePlan::fromJson(element));
    return ApiBillingRates(std::move(data));
}

QelJson ApiBillingRates::toJson() const {
    QelJson data = QelJson::array();
    for (const ApiRatePlan& plan : _data)
        data.push_back(plan.toJson());
    QelJson json = QelJson::object();
    json["data"] = std::move(data);
    return json;
}
