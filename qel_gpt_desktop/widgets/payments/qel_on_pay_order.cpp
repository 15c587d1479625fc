/*
 * Runs a top-up in two steps inside one widget: a form that asks for a sum, then a button that
 * opens the payment page. What is shown follows from the stored state (_payOrder, _error,
 * _amountText, _loading): methods change that state and call _rebuild, which deletes the old view
 * and builds the one that fits. _createPayOrder waits for the backend and moves the form on to the
 * second step; failures in either step end up in _error and are shown by the next rebuild.
 */
#include "qel_gpt_desktop/widgets/payments/qel_on_pay_order.h"

#include "qel_app_utils/ui/components/qel_text.h"
#include "qel_app_utils/ui/components/qel_text_label.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_error.h"
#include "qel_app_utils/utils/qel_settings.h"
#include "qel_gpt_desktop/api/qel_api.h"
#include "qel_gpt_desktop/widgets/balance/qel_billing_view.h"
#include "qel_gpt_desktop/widgets/payments/qel_payment_url.h"
#include "qel_gpt_desktop/widgets/qel_api_data.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

namespace {

// Error texts wrap: a reason or an address cut to one line cannot be acted on.
constexpr int kErrorLines = 12;

QelTextLabel* errorText(const QString& text) {
    QelTextLabel* error = QelText::text(text, kErrorLines, QelTextStyle::bodyMedium);
    error->setObjectName(QStringLiteral("payOrderError"));
    error->setColor(QelTheme::colors().error);
    return error;
}

QPushButton* wideButton(const QString& text, const QString& name) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setProperty("qelFilled", true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(50);
    // The step's one action: Enter in the dialog presses it.
    button->setDefault(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

} // namespace

QelOnPayOrder::QelOnPayOrder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("onPayOrder"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // A dialog of a comfortable width; long texts wrap instead of widening it.
    setMinimumWidth(360);
    setMaximumWidth(440);
    _rebuild();
}

std::optional<double> QelOnPayOrder::readAmount(const QString& text) {
    // Group 1 is the sign, group 2 a word, group 3 the digits with their exponent. The sign stays
    // out of group 3 and is applied at the end.
    static const QRegularExpression number(QStringLiteral(
        R"(^\s*([+-]?)(?:(NaN|Infinity)|((?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?))\s*$)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const bool negative = match.captured(1) == QStringLiteral("-");
    if (match.captured(2) == QStringLiteral("NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (match.captured(2) == QStringLiteral("Infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    // For "-5.e2" the digits are "5.e2", which becomes "5e2" and then -500; ".5" becomes "0.5".
    QString digits = match.captured(3);
    // "5." and ".5" are numbers here; the C locale's reader wants digits on both sides.
    digits.replace(QRegularExpression(QStringLiteral(R"(\.(?=[eE]|$))")), QString());
    if (digits.startsWith(QLatin1Char('.')))
        digits.prepend(QLatin1Char('0'));
    bool ok = false;
    // A number too large for a double, such as 1e999, leaves ok false and is reported as no
    // number.
    const double value = QLocale::c().toDouble(digits, &ok);
    if (!ok)
        return std::nullopt;
    return negative ? -value : value;
}

void QelOnPayOrder::toggleLoading() {
    _loading = !_loading;
    _rebuild();
}

void QelOnPayOrder::setError(const QString& error) {
    _error = error;
    _rebuild();
}

void QelOnPayOrder::_rebuild() {
    if (_view) {
        _layout->removeWidget(_view);
        delete _view;
    }
    // Both pointed into the view just deleted. The form sets them again; the payment step leaves
    // them null, hence the check of _message in _validate.
    _field = nullptr;
    _message = nullptr;
    // Once an order is stored, nothing here clears it, so later rebuilds stay on the payment step.
    _view = _payOrder ? _goToPayment() : _enterSumForm();
    _layout->addWidget(_view);
    QelBillingView::contentSizeChanged(this);
}

QWidget* QelOnPayOrder::_enterSumForm() {
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("payOrderForm"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (_error) {
        column->addWidget(errorText(*_error));
        column->addSpacing(8);
    }
    column->addWidget(
        QelText::text(qelTr(QStringLiteral("pay.enterTopUpAmount")), 1, QelTextStyle::bodyLarge));
    column->addSpacing(10);

    // _amountText outlives the view, so a rebuild for loading or an error brings back what was
    // typed.
    _field = new QLineEdit(_amountText, form);
    _field->setObjectName(QStringLiteral("amountField"));
    _field->setAccessibleName(qelTr(QStringLiteral("Сумма")));
    _field->setPlaceholderText(qelTr(QStringLiteral("Сумма")));
    _field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    _field->setFont(QelTheme::font(QelTextStyle::bodyLarge));
    // The unit stands inside the field, after the text.
    auto* inside = new QHBoxLayout(_field);
    inside->setContentsMargins(0, 0, 14, 0);
    inside->addStretch(1);
    auto* unit = new QLabel(QStringLiteral("Руб"), _field);
    unit->setObjectName(QStringLiteral("amountUnit"));
    unit->setStyleSheet(QStringLiteral("color: %1; border: none; background: transparent;")
                            .arg(QelTheme::css(QelTheme::colors().onSurfaceVariant)));
    inside->addWidget(unit);
    _field->setTextMargins(0, 0, 40, 0);
    _field->setMinimumHeight(48);
    column->addWidget(_field);
    _message = new QLabel(form);
    _message->setObjectName(QStringLiteral("amountMessage"));
    _message->setFont(QelTheme::font(QelTextStyle::bodySmall));
    _message->setStyleSheet(QStringLiteral("color: %1; padding: 4px 16px 0 16px;")
                                .arg(QelTheme::css(QelTheme::colors().error)));
    _message->hide();
    column->addWidget(_message);
    // Connected after the field got its text, so building the form does not validate it; the
    // message can first appear on an edit or a press of the button.
    connect(_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        _amountText = text;
        _validate();
    });
    column->addSpacing(30);

    QPushButton* button =
        wideButton(_loading ? QString() : qelTr(QStringLiteral("pay.createBill")),
                   QStringLiteral("createBillButton"));
    // While the order is being created the button has no text and is disabled, which blocks a
    // second press; a bar with range 0 to 0 shows activity without an amount of progress.
    if (_loading) {
        button->setEnabled(false);
        auto* inButton = new QHBoxLayout(button);
        auto* bar = new QProgressBar(button);
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(64, 4);
        bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: %1; }"
                                          "QProgressBar::chunk { background: %2; }")
                               .arg(QelTheme::css(QelTheme::colors().primaryContainer),
                                    QelTheme::css(QelTheme::colors().primary)));
        inButton->addWidget(bar, 0, Qt::AlignCenter);
    }
    // The returned task is dropped: a QCoro task starts at once and goes on running without its
    // handle.
    connect(button, &QPushButton::clicked, this, [this] { _createPayOrder(); });
    column->addWidget(button);
    column->addStretch(1);
    return form;
}

bool QelOnPayOrder::_validate() {
    const bool valid = !_amountText.isEmpty() && readAmount(_amountText).has_value();
    if (_message) {
        _message->setText(valid ? QString() : qelTr(QStringLiteral("required")));
        _message->setVisible(!valid);
        _field->setStyleSheet(valid ? QString()
                                    : QStringLiteral("QLineEdit { border: 2px solid %1; }")
                                          .arg(QelTheme::css(QelTheme::colors().error)));
        QelBillingView::contentSizeChanged(this);
    }
    return valid;
}

QCoro::Task<> QelOnPayOrder::_createPayOrder() {
    // Refuses a second order while one is under way, and a sum that cannot be read; after this
    // check readAmount is known to give a value, which the dereference below relies on.
    if (_loading || !_validate())
        co_return;
    // The widget may be deleted while the coroutine waits; after the wait, members are touched
    // only once self is found non-null.
    QPointer<QelOnPayOrder> self(this);
    const double amount = *readAmount(_amountText);
    toggleLoading();
    try {
        // This shared_ptr in the coroutine keeps the API object alive for the whole request.
        std::shared_ptr<QelApi> api = QelApiData::of(this).api();
        const ApiPayOrder order = co_await api->payOrder(amount);
        if (!self)
            co_return;
        // Stored before loading is switched off below, so the rebuild there already shows the
        // payment step.
        self->_payOrder.emplace(order);
        // The payment step shows only its own failures; an earlier order's no longer holds.
        self->_error.reset();
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        // No order is stored, so the rebuild below returns to the form with this message and the
        // typed sum.
        self->_error = QString::fromUtf8(e.what());
    }
    // Placed after the try block so that success and failure both end the loading state.
    if (self)
        self->toggleLoading();
}

QWidget* QelOnPayOrder::_goToPayment() {
    auto* step = new QWidget;
    step->setObjectName(QStringLiteral("paymentStep"));
    auto* column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QelTextLabel* text = QelText::text(qelTr(QStringLiteral("pay.onpayPaymentDescription")), 10,
                                       QelTextStyle::bodyLarge);
    text->setObjectName(QStringLiteral("paymentDescription"));
    column->addWidget(text);
    // The browser could not be opened: say so, with the address to open by hand.
    if (_error) {
        column->addSpacing(12);
        QelTextLabel* error = errorText(*_error);
        // Replaces the name errorText gave, so this error can be told from the form's.
        error->setObjectName(QStringLiteral("paymentError"));
        column->addWidget(error);
    }
    column->addSpacing(30);
    QPushButton* button =
        wideButton(qelTr(QStringLiteral("pay.goToPayment")), QStringLiteral("goToPaymentButton"));
    connect(button, &QPushButton::clicked, this, [this] {
        try {
            _launchPayment(*_payOrder);
        } catch (const std::exception& e) {
            setError(QString::fromUtf8(e.what()));
            // Without this return the code below would clear the error just set.
            return;
        }
        // Opened this time: an earlier failure no longer holds.
        if (_error) {
            _error.reset();
            _rebuild();
        }
    });
    column->addWidget(button);
    column->addStretch(1);
    return step;
}

void QelOnPayOrder::_launchPayment(const ApiPayOrder& order) {
    const QelSettings& settings = QelSettings::instance();
    const QString address =
        QelPaymentUrl::of(order, settings.paymentGatewayHost, settings.merchantAccount,
                          settings.paymentGatewayPlainHttp);
    // The address is already percent-encoded, so it is parsed as such and not encoded again;
    // strict mode makes a malformed one invalid instead of mending it. When opening fails, the
    // exception carries the address to the button's handler, which shows it.
    if (!QDesktopServices::openUrl(QUrl::fromEncoded(address.toLatin1(), QUrl::StrictMode)))
        throw QelError(QStringLiteral("Could not launch ") + address);
}
