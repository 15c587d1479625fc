#pragma once

#include "qel_app_utils/utils/qel_latest_request.h"
#include "qel_gpt_desktop/api/user_api_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ApiBillingRates;
class ApiRatePlan;
class QVBoxLayout;

// The subscribe dialog's content: one card per plan; pressing a card or its button subscribes
// at once and calls onSubscribed on success. A refused subscription shows its description
// above the plans, which are asked for again. When the outcome is not known (a time-out, a
// dropped connection: the backend may have charged), the service record is asked for before
// the plans come back, and the text above them says so and what the account holds now.
// Object names: "rateSelectionError", "rateCard" (property "rateUid"), "subscribeRateButton".
class RateSelection : public QWidget {
    Q_OBJECT
public:
    explicit RateSelection(std::function<void()> onSubscribed, QWidget* parent = nullptr);

    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    // The record read after a subscription whose outcome was not known.
    const std::optional<UserApiService>& service() const { return _service; }

signals:
    // The service record was read after a subscription whose outcome was not known.
    void serviceRead(const UserApiService& service);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _rebuild();
    QCoro::Task<> _loadPlans(QPointer<QWidget> place);
    QWidget* _plans(const ApiBillingRates& rates);
    QWidget* _rateCard(const ApiRatePlan& rate);
    QCoro::Task<> _subscribe(QString rateUid);
    // The balance, the plan and its expiry, in a sentence.
    static QString _stateText(const UserApiService& service);

    std::function<void()> _onSubscribed;
    bool _loading = false;
    std::optional<QString> _error;
    std::optional<UserApiService> _service;
    QVBoxLayout* _layout;
    QWidget* _view = nullptr;
    QelLatestRequest _planLoads;
};
