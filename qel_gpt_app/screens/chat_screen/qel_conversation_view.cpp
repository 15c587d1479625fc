#include "qel_gpt_app/screens/chat_screen/qel_conversation_view.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_app/session/qel_chat_session.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_chat_welcome_message.h"
#include "qel_gpt_app/widgets/qel_message_column.h"
#include "qel_gpt_app/widgets/qel_message_delegate.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

QelConversationView::QelConversationView(QelChatSession* session, QelLayoutCache* layouts,
                                         QWidget* parent)
    : QWidget(parent), _session(session), _layouts(layouts) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _welcome = new QelChatWelcomeMessage(qelTr(QStringLiteral("chatWelcome")));
    layout->addWidget(_welcome, 1, Qt::AlignVCenter);
    _buildColumn();
    layout->addWidget(_scroll, 1);
    _buildScrolling();
    _connectSession();
    _showListOrWelcome();
}

QelConversationView::~QelConversationView() {
    _tasks.cancel();
}

void QelConversationView::_buildColumn() {
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("qelChatMessages"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _column = new QelMessageColumn;
    _column->setObjectName(QStringLiteral("qelChatMessageColumn"));
    _column->setMaxItemWidth(maxContentWidth);
    _scroll->setWidget(_column);
    _scroll->viewport()->setAutoFillBackground(false);
    // Only the messages in view have widgets; the others are measured from their text, and
    // those not near the view are not laid out at all until they come near it.
    _delegate = new QelMessageDelegate(_layouts, _column, this);
    connect(_delegate, &QelMessageDelegate::removeRequested, _session,
            &QelChatSession::removeMessageAt);
    connect(_delegate, &QelMessageDelegate::inContextRequested, _session,
            &QelChatSession::setInContextAt);
    _column->setDelegate(_delegate);
    // The column follows the model first; what the view does about a change comes after.
    _column->setModel(_session->messages());
    QelMessageListModel* messages = _session->messages();
    connect(messages, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { _onRowsInserted(first, last); });
    connect(messages, &QAbstractItemModel::rowsRemoved, this, [this] {
        _showListOrWelcome();
        _revealed = {};
    });
    connect(messages, &QAbstractItemModel::modelReset, this, &QelConversationView::_onModelReset);
    // Heights measured late move what lies below them: a view at the end stays there.
    // Only with the end in or near the view: a view moved away by our own scrolling (a find,
    // a reader) has not caught up with `_following` yet and stays where it was taken.
    const auto nearTheEnd = [this] {
        return _following && !isScrolling() && _column->itemAt(_column->count() - 1);
    };
    connect(_column, &QelMessageColumn::refined, this, [this, nearTheEnd] {
        if (nearTheEnd())
            QTimer::singleShot(0, this, [this, nearTheEnd] {
                if (nearTheEnd())
                    _settleAtTheEnd();
            });
    });
    connect(_column, &QelMessageColumn::refined, this, &QelConversationView::_keepRevealed);
}

void QelConversationView::_buildScrolling() {
    // Scrolling waits a moment: the pieces of an answer come in bursts, and one scroll after
    // the burst (to the end the list then has) is smooth where one per piece would stutter.
    _scrollDelay = new QTimer(this);
    _scrollDelay->setSingleShot(true);
    _scrollDelay->setInterval(100);
    _scrollAnimation = new QPropertyAnimation(_scroll->verticalScrollBar(), "value", this);
    QEasingCurve ease(QEasingCurve::BezierSpline);
    ease.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
    _scrollAnimation->setEasingCurve(ease);
    connect(_scrollDelay, &QTimer::timeout, this, [this] {
        QScrollBar* bar = _scroll->verticalScrollBar();
        _scrollAnimation->stop();
        _scrollAnimation->setStartValue(bar->value());
        _scrollAnimation->setEndValue(bar->maximum());
        _scrollAnimation->setDuration(_scrollDuration);
        _scrollAnimation->start();
    });
    // Messages measured on the way may have moved the end: the view goes on to the end now.
    connect(_scrollAnimation, &QAbstractAnimation::finished, this, [this] {
        if (_following)
            _settleAtTheEnd();
    });
    // Wheel, drag, keys and page clicks all come as slider actions; our own scrolling does not.
    connect(_scroll->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] {
        // At once: the scrolling itself may measure messages, and what was revealed
        // must not pull the view back meanwhile.
        _revealed = {};
        QTimer::singleShot(0, this, &QelConversationView::_userScrolled);
    });
    const QelColorScheme& c = QelTheme::colors();
    _toEnd = QelIcons::iconButton(QStringLiteral("arrow_downward"), 24, c.onPrimaryContainer, 44,
                                  qelTr(QStringLiteral("msg.toEnd")), {}, _scroll);
    _toEnd->setObjectName(QStringLiteral("qelChatToEnd"));
    _toEnd->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 22px; "
                       "background: %1; }"
                       "QToolButton:hover { background: %2; }")
            .arg(QelTheme::css(c.primaryContainer), QelTheme::css(c.inversePrimary)));
    _toEnd->hide();
    connect(_toEnd, &QToolButton::clicked, this, [this] {
        _following = true;
        _toEnd->hide();
        _scrollChat(300);
    });
    _scroll->installEventFilter(this);
}

void QelConversationView::_connectSession() {
    connect(_session, &QelChatSession::streamStarted, this,
            &QelConversationView::_onStreamStarted);
    connect(_session, &QelChatSession::grew, this, &QelConversationView::_onGrew);
    connect(_session, &QelChatSession::answered, this, [this] {
        // The answer is in the model already; its streamed view stands for it until the
        // rendered one is laid out, away from this thread.
        const QelMessageListModel* messages = _session->messages();
        _showRendered(streamedView(), messages->message(messages->count() - 1).text());
    });
    // The part that came and the error follow as rows of their own.
    connect(_session, &QelChatSession::streamFailed, this, [this] {
        _column->releaseStandIn();
        _showListOrWelcome();
    });
}

QelChatMessageWidget* QelConversationView::streamedView() const {
    return static_cast<QelChatMessageWidget*>(_column->standIn());
}

void QelConversationView::_showListOrWelcome() {
    const bool empty = _column->count() == 0;
    _welcome->setVisible(empty);
    _scroll->setVisible(!empty);
}

void QelConversationView::_onRowsInserted(int first, int last) {
    // A conversation opened is shown at its end at once: scrolling there through all of it
    // would lay out messages nobody looks at.
    const bool opening = first == 0 && !_column->standIn() && last > first;
    _showListOrWelcome();
    // A list shown for the first time gets its width now, so its messages have views at once.
    layout()->activate();
    if (opening && _following) {
        _stopScrolling();
        _settleAtTheEnd();
        return;
    }
    if (_following)
        _scrollChat(400);
}

void QelConversationView::_onModelReset() {
    // Only the end of a long conversation is laid out now; the rest follows, a batch a turn.
    _showListOrWelcome();
    layout()->activate();
    // A conversation opens at its end, as it was left.
    _stopScrolling();
    _revealed = {};
    _following = true;
    _toEnd->hide();
    _settleAtTheEnd();
    _scrollChat(0);
}

void QelConversationView::_onStreamStarted() {
    auto* view = new QelChatMessageWidget(
        QelChatMessage(QelChatRole::bot, _session->streamedText(), false), false);
    view->setObjectName(QStringLiteral("qelStreamedMessage"));
    view->setMaximumWidth(maxContentWidth);
    _column->setStandIn(view);
    _showListOrWelcome();
}

void QelConversationView::_onGrew(const QString& content, bool replaced) {
    QelChatMessageWidget* streamed = streamedView();
    if (!streamed)
        return;
    if (replaced)
        streamed->replaceText(content);
    else
        streamed->appendText(content);
    if (_following)
        _scrollChat(100);
}

QCoro::Task<> QelConversationView::_showRendered(QPointer<QelChatMessageWidget> streamed,
                                                 QString answer) {
    // A short answer is rendered here at once; a long one is laid out on a worker thread, so
    // no frame waits for it.
    constexpr int kLaidOutHere = 4000; // characters: a few milliseconds of layout
    if (streamed && streamed->width() > 0 && answer.size() > kLaidOutHere) {
        const QelLatestRequest::Ticket alive = _tasks.current();
        co_await QelChatMessageWidget::prepareAnswer(_layouts, answer, streamed->width());
        if (!alive.isCurrent())
            co_return;
    }
    // Another conversation may be shown by now, or another answer streaming.
    if (!streamed || _column->standIn() != streamed)
        co_return;
    _column->releaseStandIn();
    if (_following)
        _scrollChat(400);
}

void QelConversationView::followTheEnd() {
    _following = true;
    _toEnd->hide();
}

void QelConversationView::_settleAtTheEnd() {
    QScrollBar* bar = _scroll->verticalScrollBar();
    // Each step measures the messages it brings near, which may move the end again.
    for (int step = 0; step < 8 && bar->value() < bar->maximum(); ++step)
        bar->setValue(bar->maximum());
}

void QelConversationView::_scrollChat(int milliseconds) {
    // The delay starts once per burst of updates: later calls within it only set the duration.
    _scrollDuration = milliseconds;
    if (!_scrollDelay->isActive())
        _scrollDelay->start();
}

void QelConversationView::_stopScrolling() {
    _scrollDelay->stop();
    _scrollAnimation->stop();
}

bool QelConversationView::isScrolling() const {
    return _scrollDelay->isActive() || _scrollAnimation->state() == QAbstractAnimation::Running;
}

void QelConversationView::_userScrolled() {
    _revealed = {};
    _stopScrolling();
    const QScrollBar* bar = _scroll->verticalScrollBar();
    // Back at the end follows again; anywhere above it, the view stays where the user put it.
    _following = bar->value() >= bar->maximum() - 2;
    _showToEnd();
}

void QelConversationView::_showToEnd() {
    _toEnd->setVisible(!_following);
    if (!_following)
        _placeToEndButton();
}

void QelConversationView::_placeToEndButton() {
    const int margin = 16;
    const QRect area = _scroll->viewport()->geometry();
    _toEnd->move(area.right() - _toEnd->width() - margin + 1,
                 area.bottom() - _toEnd->height() - margin + 1);
    _toEnd->raise();
}

bool QelConversationView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _scroll && event->type() == QEvent::Resize && _toEnd->isVisible())
        _placeToEndButton();
    return QWidget::eventFilter(watched, event);
}

void QelConversationView::scrollToMessage(int row) {
    if (row < 0 || row >= _column->count())
        return;
    // The column's height follows its items on a posted layout request: settled first, so
    // the scroll bar's range is the present one.
    _column->relayoutNow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    _stopScrolling();
    _following = false;
    _revealed = {}; // the place revealed before is not kept while this one is scrolled to
    constexpr int kAbove = 12;
    _scroll->verticalScrollBar()->setValue(_column->itemTop(row) - kAbove);
    _revealed = {row, -kAbove, -1, {}};
    _following = _column->isAtEnd();
    _showToEnd();
}

void QelConversationView::clearMark() {
    if (_marked)
        _marked->clearMark();
    _revealed.occurrence = -1;
}

void QelConversationView::revealMatch(const QelFindBar::Match& match, const QString& query) {
    // One match marked at a time.
    if (_marked)
        _marked->clearMark();
    // The match revealed before is not kept in view (nor marked again) while this one scrolls.
    _revealed = {};
    QScrollBar* bar = _scroll->verticalScrollBar();
    const int shown = _scroll->viewport()->height();
    const auto topOf = [this](QelChatMessageWidget* view, const QRect& found) {
        return view->mapTo(_column, found.topLeft()).y();
    };
    const auto inView = [&](QelChatMessageWidget* view, const QRect& found) {
        const int top = topOf(view, found);
        return top >= bar->value() && top + found.height() <= bar->value() + shown;
    };
    auto* view = qobject_cast<QelChatMessageWidget*>(_column->itemAt(match.message));
    QRect found = view ? view->showMatch(query, match.occurrence) : QRect();
    if (view && !found.isNull() && inView(view, found)) {
        // Already in view: marked where it is, as a browser does.
        _stopScrolling();
    } else {
        if (view)
            view->clearMark();
        scrollToMessage(match.message);
        view = qobject_cast<QelChatMessageWidget*>(_column->itemAt(match.message));
        found = view ? view->showMatch(query, match.occurrence) : QRect();
        // A long message: the match itself into view, a third of the way down.
        if (view && !found.isNull() && !inView(view, found))
            bar->setValue(topOf(view, found) - shown / 3);
    }
    _marked = view;
    if (!view)
        return;
    _revealed = {match.message, bar->value() - _column->itemTop(match.message),
                 found.isNull() ? -1 : match.occurrence, query};
    _following = _column->isAtEnd();
    _showToEnd();
}

void QelConversationView::_keepRevealed() {
    if (_revealed.row < 0 || _following)
        return;
    if (_revealed.row >= _column->count()) {
        _revealed = {};
        return;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    _scroll->verticalScrollBar()->setValue(_column->itemTop(_revealed.row) + _revealed.offset);
    // The view may have been given to another message meanwhile: marked again.
    auto* view = qobject_cast<QelChatMessageWidget*>(_column->itemAt(_revealed.row));
    if (!view || _revealed.occurrence < 0 || (view == _marked && !view->markedText().isEmpty()))
        return;
    if (_marked && _marked != view)
        _marked->clearMark();
    _marked = view;
    view->showMatch(_revealed.query, _revealed.occurrence);
}
