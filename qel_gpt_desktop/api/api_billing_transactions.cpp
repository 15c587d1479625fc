/*
 * Reads and writes an object whose "data" array holds the entries, checking their shape but not
 * their members.
 */
#include "qel_gpt_desktop/api/api_billing_transactions.h"

ApiBillingTransactions::ApiBillingTransactions(QList<QelJson> data) : _data(std::move(data)) {}

ApiBillingTransactions ApiBillingTransactions::fromJson(const QelJson& json) {
    const QelJson& obj = QelJsonRead::object(json, "transactions");
    QList<QelJson> data;
    for (const QelJson& element : QelJsonRead::array(obj, "data"))
        data.append(QelJsonRead::object(element, "data[]"));
    return ApiBillingTransactions(std::move(data));
}

QelJson ApiBillingTransactions::toJson() const {
    QelJson data = QelJson::array();
    // Entries go out as they came in, including members this program does not know.
    for (const QelJson& entry : _data)
        data.push_back(entry);
    QelJson json = QelJson::object();
    json["data"] = std::move(data);
    return json;
}
