/*
 * Lets the user pick a rate plan and subscribes to it. _rebuild() draws one of two states:
 * progress while _loading is set, otherwise the last error, if there is one, above a slot that
 * _loadPlans() fills. A card or its button starts _subscribe(), which sets _loading, waits for the
 * backend, records the result in _error and draws again. Both coroutines can outlive the widgets
 * they started from, so they check guarded pointers after each wait.
 */
#include "qel_gpt_desktop/widgets/balance/rate_selection.h"

#include "qel_app_utils/network/qel_http_failure.h"
#include "qel_app_utils/ui/components/qel_text.h"
#include "qel_app_utils/ui/components/qel_text_label.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/number_text.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_desktop/api/qel_api.h"
#include "qel_gpt_desktop/widgets/balance/qel_billing_view.h"
#include "qel_gpt_desktop/widgets/balance/qel_locale_date.h"
#include "qel_gpt_desktop/widgets/qel_api_data.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Replaces what stands in place (the plans' slot) by widget.
void fill(QWidget* place, QWidget* widget) {
    auto* layout = place->layout();
    // takeAt() gives up the layout item but does not delete the widget it held, so both are
    // deleted here.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(widget);
    QelBillingView::contentSizeChanged(place);
}

} // namespace

RateSelection::RateSelection(std::function<void()> onSubscribed, QWidget* parent)
    : QWidget(parent), _onSubscribed(std::move(onSubscribed)) {
    setObjectName(QStringLiteral("rateSelection"));
    setMinimumWidth(420);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // Built once the view stands under its holder.
    QMetaObject::invokeMethod(this, &RateSelection::_rebuild, Qt::QueuedConnection);
}

// Replaces the whole view, so state has to be set before the call. Deleting the old view also
// deletes its plans slot, which tells a plan request still running to drop its answer. Each build
// outside the loading state asks for the plans again.
void RateSelection::_rebuild() {
    if (_view) {
        _layout->removeWidget(_view);
        delete _view;
    }
    if (_loading) {
        _view = QelBillingView::progress();
        _view->setMinimumHeight(120);
    } else {
        _view = new QWidget;
        auto* column = new QVBoxLayout(_view);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        if (_error) {
            // Wraps: a reason cut to one line cannot be acted on.
            QelTextLabel* error = QelText::text(*_error, 12, QelTextStyle::bodyMedium);
            error->setObjectName(QStringLiteral("rateSelectionError"));
            error->setColor(QelTheme::colors().error);
            column->addWidget(error);
        }
        auto* place = new QWidget(_view);
        place->setObjectName(QStringLiteral("rateSelectionPlans"));
        auto* placeLayout = new QVBoxLayout(place);
        placeLayout->setContentsMargins(0, 0, 0, 0);
        QWidget* progress = QelBillingView::progress();
        progress->setMinimumHeight(120);
        placeLayout->addWidget(progress);
        column->addWidget(place);
        _loadPlans(place);
    }
    _layout->addWidget(_view);
    QelBillingView::contentSizeChanged(this);
}

// The two checks cover different cases: the ticket fails when a newer plan load has started, and
// place turns null when its view was replaced without a new load, as happens when a subscription
// begins. The slot is also a descendant of this object, so a live slot means the members may still
// be used.
QCoro::Task<> RateSelection::_loadPlans(QPointer<QWidget> place) {
    const QelLatestRequest::Ticket ticket = _planLoads.start();
    try {
        std::shared_ptr<QelApi> api = QelApiData::of(this).api();
        const ApiBillingRates rates = co_await api->rates();
        if (!ticket.isCurrent() || !place)
            co_return;
        fill(place, _plans(rates));
    } catch (const std::exception& e) {
        if (!ticket.isCurrent() || !place)
            co_return;
        fill(place, QelBillingView::errorBox(QString::fromUtf8(e.what())));
    }
}

QWidget* RateSelection::_plans(const ApiBillingRates& rates) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const ApiRatePlan& rate : rates.data())
        layout->addWidget(_rateCard(rate));
    return column;
}

QWidget* RateSelection::_rateCard(const ApiRatePlan& rate) {
    auto* outer = new QWidget;
    auto* margin = new QVBoxLayout(outer);
    margin->setContentsMargins(10, 10, 10, 10);
    QFrame* card = QelBillingView::card(QStringLiteral("rateCard"));
    // eventFilter() reads this property to learn which plan the card stands for.
    card->setProperty("rateUid", rate.uid());
    card->setCursor(Qt::PointingHandCursor);
    card->installEventFilter(this);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QelTextLabel* name = QelText::text(rate.name(), 1, QelTextStyle::titleMedium);
    // The labels let mouse events through, so a release over the text reaches the card and its
    // filter.
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(name);
    QelTextLabel* price = QelText::text(rate.priceLine(), 1, QelTextStyle::bodyMedium);
    price->setColor(QelTheme::colors().onSurfaceVariant);
    price->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(price);
    row->addLayout(texts, 1);
    const QString label = qelTr(QStringLiteral("billing.subscribeRate"));
    auto* button = new QPushButton(label, card);
    button->setObjectName(QStringLiteral("subscribeRateButton"));
    // The visible label is the same on every card; the plan's name tells the buttons apart for
    // screen readers.
    button->setAccessibleName(label + QStringLiteral(" ") + rate.name());
    button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; }")
                              .arg(QelTheme::css(QelTheme::colors().outline)));
    // Copied because rate refers to the answer held by _loadPlans(), which is gone by the time the
    // button is used.
    const QString uid = rate.uid();
    connect(button, &QPushButton::clicked, this, [this, uid] { _subscribe(uid); });
    row->addWidget(button, 0, Qt::AlignVCenter);
    margin->addWidget(card);
    return outer;
}

bool RateSelection::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !_loading) {
        // A watched object without the property gives an empty string, and its event is passed on.
        const QString uid = watched->property("rateUid").toString();
        if (!uid.isEmpty()) {
            _subscribe(uid);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Takes the uid by value, since the coroutine needs it after the caller's string may be gone. A
// result of false is not an error: the plans are simply drawn again without a new message.
QCoro::Task<> RateSelection::_subscribe(QString rateUid) {
    QPointer<RateSelection> self(this);
    std::shared_ptr<QelApi> api;
    try {
        api = QelApiData::of(this).api();
    } catch (const std::exception& e) {
        // Returns before _loading is set, so the plans stay usable with the reason above them.
        _error = QString::fromUtf8(e.what());
        _rebuild();
        co_return;
    }
    _loading = true;
    _rebuild();
    bool outcomeUnknown = false;
    try {
        const bool subscribed = co_await api->subscribe(rateUid);
        if (!self)
            co_return;
        if (subscribed && self->_onSubscribed)
            self->_onSubscribed();
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        self->_error = QString::fromUtf8(e.what());
        // The verdict is kept in a flag because co_await is not allowed inside a catch handler,
        // and the account has to be read next.
        outcomeUnknown = QelHttpFailure::mayHaveTakenEffect(e);
    }
    // The success callback may have closed the dialog and destroyed this widget, so self is tested
    // again.
    if (!self)
        co_return;
    if (outcomeUnknown) {
        // The backend may have charged: the plans stay out of reach until the user can see
        // what the account holds now.
        QString state;
        try {
            const UserApiService service = co_await api->userService();
            if (!self)
                co_return;
            self->_service.emplace(service);
            state = _stateText(service);
            emit self->serviceRead(service);
        } catch (const std::exception&) {
            if (!self)
                co_return;
            // Drops a record from an earlier attempt, which would no longer describe the account.
            self->_service.reset();
            state = qelTr(QStringLiteral("billing.stateNotLoaded"));
        }
        // Replaces the exception text stored above; a failure that surely had no effect keeps that
        // text.
        self->_error =
            qelTr(QStringLiteral("billing.subscribeOutcomeUnknown")) + QLatin1Char(' ') + state;
    }
    // Cleared before the rebuild, which would otherwise draw progress again.
    self->_loading = false;
    self->_rebuild();
}

QString RateSelection::_stateText(const UserApiService& service) {
    const QString key = service.isExpired() ? QStringLiteral("billing.stateExpired")
                                            : QStringLiteral("billing.stateActive");
    // The three values are filled in by one arg() call, so a plan name that contains "%3" is not
    // itself replaced by the date.
    return qelTr(key).arg(QelNumberText::of(service.balance()), service.rate().name(),
                          QelLocaleDate::yMd(service.expireAt().date()));
}
