#pragma once

#include "qel_app_utils/utils/date_time.h"
#include "qel_gpt_desktop/api/api_billing_transactions.h"
#include "qel_gpt_desktop/widgets/balance/qel_billing_view.h"

#include <QCoro/QCoroTask>

#include <functional>

class QVBoxLayout;

// The transactions tab: the user's transactions of the last 30 × 24 hours, in the backend's
// order, asked for at every build. Each entry is a list line with the amount above
// "created_at, type"; an entry whose amount is not a float shows an empty error box instead.
// Object names: "transactionList", "transactionEntry" (title "transactionAmount", subtitle
// "transactionSubtitle"), "transactionError".
class QelBillingTransactions : public QelBillingView {
    Q_OBJECT
public:
    // The length of the period, whatever the calendar does in between.
    static constexpr qint64 kPeriodSeconds = 30LL * 24 * 60 * 60;

    // The current moment in local time; tests pass a fixed one.
    using Clock = std::function<QelDateTime()>;

    explicit QelBillingTransactions(QWidget* parent = nullptr);
    explicit QelBillingTransactions(Clock clock, QWidget* parent = nullptr);

    void rebuild();

    // Entries are built in batches of this many as the list scrolls towards its end.
    static constexpr int kBatch = 40;
    int builtEntries() const { return _built; }

    // A JSON value as the list shows it: strings unchanged, floats as plain number text,
    // null (and a missing member) as "null".
    static QString textOf(const QelJson& value);

private:
    QWidget* _content(const ApiBillingTransactions& transactions);
    static QWidget* _entry(const QelJson& entry);
    void _buildMore();

    Clock _clock;
    QList<QelJson> _entries;
    int _built = 0;
    QVBoxLayout* _listLayout = nullptr;
};
