#pragma once

#include "qel_gpt_desktop/api/api_pay_order.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The top-up dialog's content: a form for the sum, which creates a pay order on the backend,
// then a step with one button that opens the OnPay page of that order in the browser.
// Object names: "payOrderError", "amountField", "amountMessage", "createBillButton",
// "goToPaymentButton".
class QelOnPayOrder : public QWidget {
    Q_OBJECT
public:
    explicit QelOnPayOrder(QWidget* parent = nullptr);

    const std::optional<ApiPayOrder>& payOrder() const { return _payOrder; }
    const std::optional<QString>& error() const { return _error; }
    bool isLoading() const { return _loading; }

    // A decimal number as the form reads it (blanks, sign, digits with an optional point,
    // exponent; NaN and Infinity); a comma is no separator. None when the text is not one.
    static std::optional<double> readAmount(const QString& text);

    void toggleLoading();
    void setError(const QString& error);

private:
    void _rebuild();
    QWidget* _enterSumForm();
    // Shows the field's message; false when the amount is not valid.
    bool _validate();
    QCoro::Task<> _createPayOrder();
    QWidget* _goToPayment();
    // Opens the payment page; throws QelError "Could not launch <address>" when it cannot.
    static void _launchPayment(const ApiPayOrder& order);

    std::optional<ApiPayOrder> _payOrder;
    std::optional<QString> _error;
    QString _amountText = QStringLiteral("200");
    bool _loading = false;

    QVBoxLayout* _layout;
    QWidget* _view = nullptr;
    QLineEdit* _field = nullptr;
    QLabel* _message = nullptr;
};
