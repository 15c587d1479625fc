#pragma once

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
// above the plans, which are asked for again.
// Object names: "rateSelectionError", "rateCard" (property "rateUid"), "subscribeRateButton".
class RateSelection : public QWidget {
    Q_OBJECT
public:
    explicit RateSelection(std::function<void()> onSubscribed, QWidget* parent = nullptr);

    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _rebuild();
    QCoro::Task<> _loadPlans(QPointer<QWidget> place);
    QWidget* _plans(const ApiBillingRates& rates);
    QWidget* _rateCard(const ApiRatePlan& rate);
    QCoro::Task<> _subscribe(QString rateUid);

    std::function<void()> _onSubscribed;
    bool _loading = false;
    std::optional<QString> _error;
    QVBoxLayout* _layout;
    QWidget* _view = nullptr;
    quint64 _serial = 0;
};
