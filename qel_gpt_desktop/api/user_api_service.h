#pragma once

#include "qel_app_utils/utils/date_time.h"
#include "qel_gpt_desktop/api/api_rate_plan.h"

// The user's service account: balance, rate plan and when the subscription ends.
class UserApiService {
public:
    UserApiService(ApiRatePlan rate, double balance, QelDateTime expireAt);

    // "api_key" and "created_at" must be present strings although neither is kept.
    static UserApiService fromJson(const QelJson& json);
    // The kept members only ("rate", "balance", "expire_at").
    QelJson toJson() const;

    const ApiRatePlan& rate() const { return _rate; }
    double balance() const { return _balance; }
    const QelDateTime& expireAt() const { return _expireAt; }

    // Strictly before the current moment, asked anew at each call.
    bool isExpired() const { return isExpiredAt(QelDateTime::nowLocal()); }
    bool isExpiredAt(const QelDateTime& now) const { return _expireAt < now; }

private:
    ApiRatePlan _rate;
    double _balance;
    QelDateTime _expireAt;
};
