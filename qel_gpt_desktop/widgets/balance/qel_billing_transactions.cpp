#include "qel_gpt_desktop/widgets/balance/qel_billing_transactions.h"

#include "qel_app_utils/ui/components/qel_text.h"
#include "qel_app_utils/ui/components/qel_text_label.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/date_time.h"
#include "qel_app_utils/utils/number_text.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_desktop/api/qel_api.h"
#include "qel_gpt_desktop/widgets/qel_api_data.h"

#include <QFrame>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

QelBillingTransactions::QelBillingTransactions(QWidget* parent)
    : QelBillingTransactions(&QelDateTime::nowLocal, parent) {}

QelBillingTransactions::QelBillingTransactions(Clock clock, QWidget* parent)
    : QelBillingView(parent), _clock(std::move(clock)) {
    setObjectName(QStringLiteral("billingTransactions"));
    QMetaObject::invokeMethod(this, &QelBillingTransactions::rebuild, Qt::QueuedConnection);
}

QString QelBillingTransactions::textOf(const QelJson& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_float())
        return QelNumberText::of(value.get<double>());
    if (value.is_number_unsigned())
        return QString::number(value.get<uint64_t>());
    if (value.is_number_integer())
        return QString::number(value.get<int64_t>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_null())
        return QStringLiteral("null");
    return QString::fromStdString(value.dump());
}

QCoro::Task<> QelBillingTransactions::_build() {
    const quint64 serial = nextSerial();
    QPointer<QelBillingTransactions> self(this);
    try {
        std::shared_ptr<QelApi> api = QelApiData::of(this).api();
        // Exact seconds back from now, so a daylight-saving change moves the clock time only.
        const QelDateTime till = _clock();
        const QelDateTime since = till.addSeconds(-kPeriodSeconds);
        const ApiBillingTransactions list = co_await api->transactions(since, till);
        if (!self || !self->isNewest(serial))
            co_return;
        self->setBody(self->_content(list));
    } catch (const std::exception& e) {
        if (!self || !self->isNewest(serial))
            co_return;
        self->setBody(errorBox(QString::fromUtf8(e.what())));
    }
}

QWidget* QelBillingTransactions::_content(const ApiBillingTransactions& transactions) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("transactionList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("transactionColumn"));
    column->setStyleSheet(QStringLiteral("#transactionColumn { background: transparent; }"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(0);
    layout->addStretch(1);
    scroll->setWidget(column);
    scroll->viewport()->setAutoFillBackground(false);
    _entries = transactions.data();
    _built = 0;
    _listLayout = layout;
    _buildMore();
    // The next batch once the end of what is built comes near (or is already in view).
    auto* bar = scroll->verticalScrollBar();
    auto more = [this, bar] {
        if (bar->value() >= bar->maximum() - bar->pageStep())
            _buildMore();
    };
    connect(bar, &QScrollBar::valueChanged, column, more);
    connect(bar, &QScrollBar::rangeChanged, column, more);
    return scroll;
}

void QelBillingTransactions::_buildMore() {
    const int end = qMin(int(_entries.size()), _built + kBatch);
    for (; _built < end; ++_built)
        _listLayout->insertWidget(_listLayout->count() - 1, _entry(_entries[_built]));
}

QWidget* QelBillingTransactions::_entry(const QelJson& entry) {
    const auto amount = entry.find("amount");
    if (amount == entry.end() || !amount->is_number_float()) {
        // The entry cannot be shown; the others still are.
        auto* box = new QFrame;
        box->setObjectName(QStringLiteral("transactionError"));
        box->setFixedHeight(56);
        box->setStyleSheet(QStringLiteral("#transactionError { background: %1; border-radius: 8px;"
                                          " margin: 4px 16px; }")
                               .arg(QelTheme::css(QelTheme::colors().errorContainer)));
        return box;
    }
    const auto createdAt = entry.find("created_at");
    const auto type = entry.find("type");
    const QString created = textOf(createdAt == entry.end() ? QelJson() : *createdAt);
    const QString typeText = textOf(type == entry.end() ? QelJson() : *type);
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("transactionEntry"));
    auto* layout = new QVBoxLayout(line);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(2);
    const double value = amount->get<double>();
    QelTextLabel* title = QelText::text(QelNumberText::of(value), 1, QelTextStyle::titleMedium);
    title->setObjectName(QStringLiteral("transactionAmount"));
    if (value > 0)
        title->setColor(QelTheme::colors().primary);
    layout->addWidget(title);
    QelTextLabel* subtitle = QelText::text(created + QStringLiteral(", ") + qelTr(typeText), 1,
                                           QelTextStyle::bodyMedium);
    subtitle->setObjectName(QStringLiteral("transactionSubtitle"));
    subtitle->setColor(QelTheme::colors().onSurfaceVariant);
    layout->addWidget(subtitle);
    return line;
}
