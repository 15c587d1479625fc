/*
 * Reads the user's service record, with its nested rate plan, from JSON and writes the kept part
 * back.
 */
#include "qel_gpt_desktop/api/user_api_service.h"

UserApiService::UserApiService(ApiRatePlan rate, double balance, QelDateTime expireAt)
    : _rate(std::move(rate)), _balance(balance), _expireAt(expireAt) {}

UserApiService UserApiService::fromJson(const QelJson& json) {
    const QelJson& obj = QelJsonRead::object(json, "service");
    // Called only for its check; the value is discarded.
    QelJsonRead::string(obj, "api_key");
    const double balance = QelJsonRead::floating(obj, "balance");
    ApiRatePlan rate = ApiRatePlan::fromJson(QelJsonRead::objectMember(obj, "rate"));
    QelJsonRead::string(obj, "created_at");
    const QelDateTime expireAt = QelDateTime::parse(QelJsonRead::string(obj, "expire_at"));
    return UserApiService(std::move(rate), balance, expireAt);
}

QelJson UserApiService::toJson() const {
    QelJson json = QelJson::object();
    json["rate"] = _rate.toJson();
    json["balance"] = _balance;
    QString expire = _expireAt.toIsoText();
    // The ISO text alone does not say that a moment is UTC, so the suffix is added here; a local
    // moment goes out without one.
    if (_expireAt.isUtc())
        expire += u'Z';
    json["expire_at"] = expire.toStdString();
    return json;
}
