/*
 * Maps a pay order between JSON and a value object that holds three members; what else the input
 * carries is not written back.
 */
#include "qel_gpt_desktop/api/api_pay_order.h"

ApiPayOrder::ApiPayOrder(QString uid, QString userEmail, double amount)
    : _uid(std::move(uid)), _userEmail(std::move(userEmail)), _amount(amount) {}

ApiPayOrder ApiPayOrder::fromJson(const QelJson& json) {
    const QelJson& obj = QelJsonRead::object(json, "pay order");
    QString uid = QelJsonRead::string(obj, "uid");
    QString userEmail = QelJsonRead::string(obj, "user_email");
    const double amount = QelJsonRead::floating(obj, "amount");
    // The result is dropped, so reading an order and writing it again loses "sign".
    QelJsonRead::optionalString(obj, "sign"); // optional, not kept
    return ApiPayOrder(std::move(uid), std::move(userEmail), amount);
}

QelJson ApiPayOrder::toJson() const {
    QelJson json = QelJson::object();
    json["uid"] = _uid.toStdString();
    json["user_email"] = _userEmail.toStdString();
    json["amount"] = _amount;
    return json;
}
