#include "qel_app_utils/utils/date_time.h"
#include "qel_app_utils/utils/json_read.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_gpt_desktop/api/api_billing_rates.h"
#include "qel_gpt_desktop/api/api_billing_transactions.h"
#include "qel_gpt_desktop/api/api_pay_order.h"
#include "qel_gpt_desktop/api/user_api_service.h"

#include <cstddef>
#include <cstdint>

namespace {

template <class Build>
void tryBuild(Build build) {
    try {
        build();
    } catch (const QelError&) {
    }
}

} // namespace

// The first byte picks a record, the rest is its JSON text (or the date-time text). Every input
// either builds the record or throws our error type; anything else escapes and is reported.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] % 7 == 6) {
        tryBuild([&] { (void)QelDateTime::parse(QString::fromUtf8(text)).toIsoText(); });
        return 0;
    }
    QelJson json;
    try {
        json = QelJsonRead::parse(text);
    } catch (const QelError&) {
        return 0;
    }
    switch (data[0] % 7) {
    case 0:
        tryBuild([&] {
            const UserApiService s = UserApiService::fromJson(json);
            (void)s.isExpired();
            (void)s.rate().priceLine();
            (void)QelJsonRead::dump(s.toJson());
        });
        break;
    case 1:
        tryBuild([&] { (void)ApiRatePlan::fromJson(json).priceLine(); });
        break;
    case 2: tryBuild([&] { (void)ApiGptModel::fromJson(json).toJson(); }); break;
    case 3: tryBuild([&] { (void)ApiBillingRates::fromJson(json).toJson(); }); break;
    case 4: tryBuild([&] { (void)ApiBillingTransactions::fromJson(json).toJson(); }); break;
    case 5: tryBuild([&] { (void)ApiPayOrder::fromJson(json).toJson(); }); break;
    }
    return 0;
}
