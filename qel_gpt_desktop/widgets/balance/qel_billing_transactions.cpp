/*
 * Shows the transactions of a period as a list that grows while the user scrolls. rebuild() goes
 * through load() of the base view, which awaits the request and hands the answer to _content().
 * That stores the entries, resets the count of built ones and lets _buildMore() create the first
 * batch; signals of the scroll bar ask for later batches. _entries, _built and _listLayout belong
 * together and have to change together.
 */
#include "qel_gpt_desktop/widgets/balance/qel_billing_transactions.h"

#include "qel_app_utils/ui/components/qel_text.h"
#include "qel_app_utils/ui/components/qel_text_label.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/date_time.h"
#include "qel_app_utils/utils/number_text.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_desktop/api/qel_api.h"

#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

QelBillingTransactions::QelBillingTransactions(QWidget* parent)
    : QelBillingTransactions(&QelDateTime::nowLocal, parent) {}

QelBillingTransactions::QelBillingTransactions(Clock clock, QWidget* parent)
    : QelBillingView(parent), _clock(std::move(clock)) {
    setObjectName(QStringLiteral("billingTransactions"));
    // Queued because the base view looks for its API holder among the parents, and a view still in
    // its constructor may not stand under one yet.
    QMetaObject::invokeMethod(this, &QelBillingTransactions::rebuild, Qt::QueuedConnection);
}

QString QelBillingTransactions::textOf(const QelJson& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_float())
        return QelNumberText::of(value.get<double>());
    // Unsigned is tested before integer because is_number_integer() is true for unsigned values
    // too. Read as int64_t, 18446744073709551615 would come out as -1.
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

void QelBillingTransactions::rebuild() {
    load(
        [this](QelApi& api) {
            // Exact seconds back from now, so a daylight-saving change moves the clock time
            // only.
            const QelDateTime till = _clock();
            return api.transactions(till.addSeconds(-kPeriodSeconds), till);
        },
        [this](const ApiBillingTransactions& list) { return _content(list); });
}

QWidget* QelBillingTransactions::_content(const ApiBillingTransactions& transactions) {
    const auto [scroll, layout] =
        scrollColumn(QStringLiteral("transactionList"), QStringLiteral("transactionColumn"));
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(0);
    // The stretch stays the last item and keeps a short list at the top. _buildMore() inserts in
    // front of it: with the stretch alone count() is 1, so the first line goes to index 0 and the
    // next to index 1.
    layout->addStretch(1);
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
    // The column is the context object, so both connections end with the list they serve.
    connect(bar, &QScrollBar::valueChanged, scroll->widget(), more);
    // A list that fits its viewport has maximum 0 and sends no value change, so the range has to
    // trigger further batches too.
    connect(bar, &QScrollBar::rangeChanged, scroll->widget(), more);
    return scroll;
}

void QelBillingTransactions::_buildMore() {
    // With 100 entries the calls stop at 40, 80 and 100. After that, or with no entries, end
    // equals _built and nothing is added.
    const int end = qMin(int(_entries.size()), _built + kBatch);
    for (; _built < end; ++_built)
        _listLayout->insertWidget(_listLayout->count() - 1, _entry(_entries[_built]));
}

QWidget* QelBillingTransactions::_entry(const QelJson& entry) {
    const auto amount = entry.find("amount");
    // An amount written as 5 is parsed as an integer and fails this test, while 5.0 passes.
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
    // Unlike the amount, the date and the type may be missing without costing the line: a null
    // value stands in.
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
