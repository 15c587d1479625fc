#pragma once

#include "qel_app_utils/utils/date_time.h"
#include "qel_gpt_desktop/api/api_billing_rates.h"
#include "qel_gpt_desktop/api/api_billing_transactions.h"
#include "qel_gpt_desktop/api/api_pay_order.h"
#include "qel_gpt_desktop/api/user_api_service.h"
#include "qel_gpt_desktop/api/qel_http_client.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

// The backend's account and billing operations. Each POSTs a small JSON object with the
// signed-in user's ID token and builds the record from the JSON answer; every failure is the
// failed result of the operation, and the client stays usable.
class QelApi {
public:
    explicit QelApi(QString baseUrl);
    // Shorter time-outs for tests.
    QelApi(QString baseUrl, std::chrono::milliseconds connectTimeout,
           std::chrono::milliseconds receiveTimeout);

    const QString& baseUrl() const { return _baseUrl; }

    QCoro::Task<UserApiService> userService();
    QCoro::Task<ApiBillingRates> rates();
    // True once the backend accepted the request; never false.
    QCoro::Task<bool> subscribe(QString rateId);
    // Both moments are sent as local date-time texts.
    QCoro::Task<ApiBillingTransactions> transactions(QelDateTime since, QelDateTime till);
    // A NaN or infinite amount fails before anything is sent.
    QCoro::Task<ApiPayOrder> payOrder(double amount);

    // The backend refused the user's token, also once renewed (HTTP 401): what people read.
    static QelHttpStatusError sessionRefused();

private:
    // "Content-Type", then "user_token" only when a user is signed in.
    static QCoro::Task<QList<QelHttpClient::Header>> _authHeaders();
    // POSTs and returns the answer's JSON object.
    static QCoro::Task<QelJson> _postForObject(std::shared_ptr<QelHttpClient> http, QString path,
                                               QByteArray body);
    static QCoro::Task<QelHttpResponse> _post(std::shared_ptr<QelHttpClient> http, QString path,
                                              QByteArray body, bool decodeBody);

    QString _baseUrl;
    std::shared_ptr<QelHttpClient> _http;
};
