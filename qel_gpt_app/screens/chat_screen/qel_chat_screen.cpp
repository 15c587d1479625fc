#include "qel_gpt_app/screens/chat_screen/qel_chat_screen.h"

#include "qel_app_utils/ui/components/qel_announcer.h"
#include "qel_app_utils/ui/components/qel_focus_order.h"
#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_launcher.h"
#include "qel_app_utils/ui/components/qel_navigator.h"
#include "qel_app_utils/ui/components/qel_os_utils.h"
#include "qel_app_utils/ui/components/qel_progress_indicator.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/ui/components/qel_title_bar.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_gpt_app/models/qel_conversation_list_model.h"
#include "qel_gpt_app/screens/chat_screen/qel_conversation_exporter.h"
#include "qel_gpt_app/screens/chat_settings/qel_chat_settings.h"
#include "qel_gpt_app/session/qel_history_controller.h"
#include "qel_gpt_app/session/qel_history_root.h"
#include "qel_gpt_app/widgets/qel_chat_banner.h"
#include "qel_gpt_app/widgets/qel_chat_message_widget.h"
#include "qel_gpt_app/widgets/qel_chat_welcome_message.h"
#include "qel_gpt_app/widgets/qel_conversation_list.h"
#include "qel_gpt_app/widgets/qel_history_search.h"
#include "qel_gpt_app/widgets/qel_layout_cache.h"
#include "qel_gpt_app/widgets/qel_message_column.h"
#include "qel_gpt_app/widgets/qel_promt_field.h"
#include "qel_gpt_app/widgets/qel_service_data.h"

#include <QApplication>
#include <QDir>
#include <QEasingCurve>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

QString diagLine(const QString& text) {
    return QStringLiteral("QelChatScreen ") + text;
}

constexpr int kPreparingShownAfter = 250; // ms

} // namespace

QelChatScreen::QelChatScreen(QelGptHttpTimeouts clientTimeouts, QWidget* parent)
    : QWidget(parent), _clientTimeouts(clientTimeouts) {
    setObjectName(QStringLiteral("qelChatScreen"));
    _controller = new QTextDocument(this);
    // Laid-out messages of this conversation: gone with the screen.
    _layouts = new QelLayoutCache(QelLayoutCache::defaultBytes, this);
    _controller->setDocumentLayout(new QPlainTextDocumentLayout(_controller));
    _scrollDelay = new QTimer(this);
    // Scrolling waits a moment: the pieces of an answer come in bursts, and one scroll after
    // the burst (to the end the list then has) is smooth where one per piece would stutter.
    _scrollDelay->setSingleShot(true);
    _scrollDelay->setInterval(100);
    connect(_scrollDelay, &QTimer::timeout, this, [this] {
        QScrollBar* bar = _scroll->verticalScrollBar();
        _scrollAnimation->stop();
        _scrollAnimation->setStartValue(bar->value());
        _scrollAnimation->setEndValue(bar->maximum());
        _scrollAnimation->setDuration(_scrollDuration);
        _scrollAnimation->start();
    });
    _listModel = new QelConversationListModel(this);
    build();
}

QelChatScreen::~QelChatScreen() {
    // Leaving the page ends the answer that is still coming in (what came of it is kept).
    _disposing = true;
    _tasks.cancel();
    qApp->removeEventFilter(this);
    // Banners go with the widgets beneath, after this part of the screen is gone.
    if (_bannerArea)
        for (QObject* child : _bannerArea->children())
            child->disconnect(this);
    if (_session) {
        _session->disconnect(this);
        delete _session;
        _session = nullptr;
    }
    _streamed = nullptr;
    delete _history; // a deletion waiting for its undo is final
    _history = nullptr;
    delete _store; // finishes the writes queued
    _store = nullptr;
}

void QelChatScreen::build() {
    QelTheme::fillBackground(this);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    _bar = new QelTitleBar(qelTr(QStringLiteral("chatScreenTitle")));
    _bar->setBackVisible(false);
    _listToggle =
        QelTitleBar::iconButton(QStringLiteral("history"), qelTr(QStringLiteral("history.list")));
    _listToggle->setObjectName(QStringLiteral("qelHistoryToggle"));
    _listToggle->setCheckable(true);
    _listToggle->hide();
    connect(_listToggle, &QToolButton::toggled, this, [this](bool open) {
        _listOpenWhileFolded = open;
        _updateFolding();
        if (open && _list)
            _list->view()->setFocus();
    });
    _bar->addAction(_listToggle);
    QToolButton* settings = QelTitleBar::iconButton(
        QStringLiteral("settings"), qelTr(QStringLiteral("chatSettingsScreenTitle")));
    settings->setObjectName(QStringLiteral("qelChatSettingsButton"));
    connect(settings, &QToolButton::clicked, this, [this] { _openChatOptions(); });
    _bar->addAction(settings);
    auto* gap = new QWidget;
    gap->setFixedWidth(10);
    _bar->addAction(gap);
    page->addWidget(_bar);
    _announcer = new QelAnnouncer(this);

    _body = new QWidget;
    auto* body = new QVBoxLayout(_body);
    body->setContentsMargins(0, 0, 0, 0);
    _loadingView = _loading();
    body->addWidget(_loadingView);
    page->addWidget(_body, 1);

    auto* newShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    newShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(newShortcut, &QShortcut::activated, this, [this] {
        if (_loaded)
            newConversation();
    });
    auto* saveShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    saveShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveShortcut, &QShortcut::activated, this, [this] {
        if (!_loaded)
            return;
        // In the list, the conversation chosen there; elsewhere the one shown.
        const bool inList = _list && _list->view()->hasFocus();
        exportConversation(inList ? _list->currentConversation() : 0);
    });
    _buildSearchKeys();
}

void QelChatScreen::_buildSearchKeys() {
    auto shortcut = [this](const QKeySequence& keys, std::function<void()> handler) {
        auto* key = new QShortcut(keys, this);
        key->setContext(Qt::WidgetWithChildrenShortcut);
        auto guarded = [this, handler] {
            if (_loaded && _search && _find)
                handler();
        };
        connect(key, &QShortcut::activated, this, guarded);
        _searchKeys.append({keys, guarded});
    };
    const auto searchHistory = [this] {
        if (_folded && !_listOpenWhileFolded)
            _listToggle->setChecked(true);
        _search->focusField();
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_K), searchHistory);
    // In the list Ctrl+F searches the conversations; elsewhere it finds in the one shown.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), [this, searchHistory] {
        const QWidget* focused = QApplication::focusWidget();
        if (focused && _list->isAncestorOf(focused))
            searchHistory();
        else
            _find->open();
    });
    shortcut(QKeySequence(Qt::Key_F3), [this] {
        if (_find->isHidden())
            _find->open();
        else
            _find->next();
    });
    shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] {
        if (_find->isHidden())
            _find->open();
        else
            _find->previous();
    });
}

QWidget* QelChatScreen::_loading() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new QelProgressIndicator(36), 0, Qt::AlignCenter);
    return box;
}

void QelChatScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_loadScheduled)
        return;
    _loadScheduled = true;
    // The conversation is set up on the first frame, under the holder that places the screen.
    QTimer::singleShot(0, this, [this] {
        if (_loaded)
            return;
        try {
            _loadChatData();
        } catch (const QelError& e) {
            qCWarning(lcDiag).noquote() << diagLine(e.description());
            auto* error = new QLabel(e.description());
            error->setTextFormat(Qt::PlainText);
            error->setAlignment(Qt::AlignCenter);
            delete _body->layout()->replaceWidget(_loadingView, error);
            delete _loadingView;
            _loadingView = error;
            return;
        }
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(0);
        rowLayout->addWidget(_historyList());
        rowLayout->addWidget(_content(), 1);
        delete _body->layout()->replaceWidget(_loadingView, row); // the old item is ours
        delete _loadingView;
        _loadingView = nullptr;
        row->show();
        _updateFolding();
        _openHistory();
    });
}

void QelChatScreen::_loadChatData() {
    qCInfo(lcDiag).noquote() << diagLine(QStringLiteral("_loadChatData"));
    const QelService& service = QelServiceData::of(this).service();
    // One store per account, in a folder named by a hash of the account, never the id.
    const QString account = service.accountId();
    if (!account.isEmpty())
        _store = new QelChatStore(QelHistoryRoot::path(), account);
    // The session writes to the store once it is open (see _openHistory).
    _session = new QelChatSession(service.apiKey().value_or(QString()), service.host(),
                                  _clientTimeouts, nullptr, this);
    _exporter = new QelConversationExporter(_session, this);
    if (_chooseSaveFile)
        _exporter->setSaveFileChooser(_chooseSaveFile);
    connect(_exporter, &QelConversationExporter::failed, this,
            [this](const QString& message) { _showBanner(message); });
    _history = new QelHistoryController(_session, _listModel, this);
    _history->setUndoDelay(_undoDelay);
    connect(_history, &QelHistoryController::shownConversationRemoved, this, [this] {
        if (_field && _field->isVisible())
            _field->input()->setFocus();
    });
    connect(_history, &QelHistoryController::undoOffered, this, [this] {
        if (_undoBanner)
            _undoBanner->deleteLater();
        _undoBanner = _showBanner(qelTr(QStringLiteral("history.deleted")),
                                  qelTr(QStringLiteral("history.undo")));
        connect(_undoBanner, &QelChatBanner::actionTriggered, _history,
                &QelHistoryController::undo);
        connect(_undoBanner, &QelChatBanner::closed, _history, &QelHistoryController::finish);
    });
    connect(_history, &QelHistoryController::undoEnded, this, [this] {
        if (_undoBanner)
            _undoBanner->deleteLater();
        _undoBanner = nullptr;
    });
    _connectSession();
    _loaded = true;
}

QCoro::Task<> QelChatScreen::_openHistory() {
    const QelLatestRequest::Ticket alive = _tasks.current();
    if (_store) {
        // Writes go to the store's queue as soon as its ids are known, long before a migration
        // or the search index build is over; the list says that the history is on its way.
        connect(_store, &QelChatStore::writable, this, [this] { _session->setStore(_store); });
        connect(_store, &QelChatStore::preparing, _list,
                [this](qint64 done, qint64 total) { _list->setPreparing(true, done, total); });
        connect(_store, &QelChatStore::writesRecovered, this, [this] {
            if (_writeFailedBanner)
                _writeFailedBanner->deleteLater();
            _writeFailedBanner = nullptr;
        });
        _search->setStore(_store);
        _exporter->setStore(_store);
        // An ordinary start is over before anyone could read the line: no flash of it.
        QTimer::singleShot(kPreparingShownAfter, _list, [this] {
            if (_store && !_store->isPrepared())
                _list->setPreparing(true);
        });
        co_await _store->open();
        if (!alive.isCurrent())
            co_return;
        _list->setPreparing(false);
        const QString problem = _store->problem();
        if (!problem.isEmpty())
            _showBanner(problem);
        const QList<QelConversationSummary> conversations = co_await _store->conversations();
        if (!alive.isCurrent())
            co_return;
        // Conversations stored meanwhile (a prompt sent at once) are among them.
        _listModel->setConversations(conversations);
        _list->setCurrentConversation(_session->conversationId());
    }
    if (_history)
        _history->setStore(_store);
    _historyLoaded = true;
    emit historyLoaded();
}

QWidget* QelChatScreen::_historyList() {
    _list = new QelConversationList(_listModel);
    _list->setFixedWidth(listWidth);
    _search = new QelHistorySearch;
    _list->setSearch(_search);
    connect(_search, &QelHistorySearch::openRequested, this,
            [this](qint64 conversationId, qint64 messageId, const QString& query) {
                openSearchHit(conversationId, messageId, query);
            });
    connect(_list, &QelConversationList::newRequested, this, &QelChatScreen::newConversation);
    connect(_list, &QelConversationList::openRequested, this,
            [this](qint64 id) { openConversation(id); });
    connect(_list, &QelConversationList::deleteRequested, this,
            &QelChatScreen::deleteConversation);
    connect(_list, &QelConversationList::exportRequested, this,
            [this](qint64 id) { exportConversation(id); });
    connect(_list, &QelConversationList::copyRequested, this,
            [this](qint64 id) { copyConversation(id); });
    connect(_listModel, &QelConversationListModel::renameRequested, this,
            [this](qint64 id, const QString& title) {
                if (_history)
                    _history->rename(id, title);
            });
    return _list;
}

void QelChatScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _updateFolding();
}

void QelChatScreen::_updateFolding() {
    const bool folded = width() < listFoldWidth;
    if (folded != _folded) {
        _folded = folded;
        _listOpenWhileFolded = false;
        const QSignalBlocker quiet(_listToggle);
        _listToggle->setChecked(false);
    }
    _listToggle->setVisible(_folded);
    if (_list)
        _list->setVisible(!_folded || _listOpenWhileFolded);
}

QList<QelChatBanner*> QelChatScreen::banners() const {
    QList<QelChatBanner*> out;
    if (!_bannerArea)
        return out;
    for (QObject* child : _bannerArea->children())
        if (auto* banner = qobject_cast<QelChatBanner*>(child); banner && !banner->isHidden())
            out.append(banner);
    return out;
}

QelChatBanner* QelChatScreen::_showBanner(const QString& text, const QString& action) {
    auto* banner = new QelChatBanner(text, action);
    _bannerArea->layout()->addWidget(banner);
    _bannerArea->show();
    connect(banner, &QObject::destroyed, this, [this] {
        if (!_disposing && _bannerArea)
            QTimer::singleShot(0, this, [this] { _bannerArea->setVisible(!banners().isEmpty()); });
    });
    return banner;
}

QWidget* QelChatScreen::_content() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("qelChatContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 0, 10, 0);
    column->setSpacing(0);
    _bannerArea = new QWidget;
    _bannerArea->setObjectName(QStringLiteral("qelChatBanners"));
    auto* bannerColumn = new QVBoxLayout(_bannerArea);
    bannerColumn->setContentsMargins(0, 6, 0, 6);
    bannerColumn->setSpacing(6);
    _bannerArea->hide();
    column->addWidget(_bannerArea);
    _find = new QelFindBar([this] {
        QStringList texts;
        const QelMessageListModel* messages = _session->messages();
        for (int row = 0; row < messages->count(); ++row)
            texts.append(messages->message(row).text());
        return texts;
    });
    _find->setMaximumWidth(maxContentWidth);
    connect(_find, &QelFindBar::matchChosen, this, &QelChatScreen::_revealMatch);
    connect(_find, &QelFindBar::closed, this, [this] {
        if (_marked)
            _marked->clearMark();
        _revealed.occurrence = -1; // nothing to mark again
        if (_field && _field->isVisible())
            _field->input()->setFocus();
    });
    column->addWidget(_find, 0, Qt::AlignHCenter);
    _welcome = new QelChatWelcomeMessage(qelTr(QStringLiteral("chatWelcome")));
    column->addWidget(_welcome, 1, Qt::AlignVCenter);
    column->addWidget(_messagesList(), 1);
    connect(_column, &QelMessageColumn::refined, this, &QelChatScreen::_keepRevealed);
    column->addWidget(_promptField());
    _showListOrWelcome();
    return content;
}

QWidget* QelChatScreen::_promptField() {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    auto* stack = new QWidget;
    stack->setMaximumWidth(maxContentWidth);
    auto* stackLayout = new QVBoxLayout(stack);
    stackLayout->setContentsMargins(0, 0, 0, 0);

    _field = new QelPromtField(_controller, [this] { _applySendMessage(); });
    stackLayout->addWidget(_field);

    // While a request runs: a framed progress box in place of the field.
    const QelColorScheme& c = QelTheme::colors();
    _progressBox = new QWidget;
    _progressBox->setObjectName(QStringLiteral("qelChatProgressBox"));
    auto* margins = new QVBoxLayout(_progressBox);
    margins->setContentsMargins(5, 10, 5, 10);
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("qelChatProgressFrame"));
    frame->setFixedHeight(55);
    frame->setStyleSheet(QStringLiteral("#qelChatProgressFrame { border: 1px solid %1; "
                                        "border-radius: 16px; }")
                             .arg(QelTheme::css(c.inversePrimary)));
    auto* inner = new QGridLayout(frame);
    inner->setContentsMargins(0, 0, 8, 0);
    inner->addWidget(new QelProgressIndicator(28), 0, 0, Qt::AlignCenter);
    QToolButton* stop =
        QelIcons::roundButton(QStringLiteral("stop_circle"), 28, c.primary,
                              qelTr(QStringLiteral("msg.stop")), QStringLiteral("Esc"));
    stop->setObjectName(QStringLiteral("qelChatStop"));
    connect(stop, &QToolButton::clicked, this, &QelChatScreen::stop);
    // The same cell as the indicator, which stays centred in the frame.
    inner->addWidget(stop, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    margins->addWidget(frame);
    _progressBox->hide();
    stackLayout->addWidget(_progressBox);

    row->addWidget(stack, 1);
    return holder;
}

QWidget* QelChatScreen::_messagesList() {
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
    // Only the messages in view have widgets; the others are measured from their text.
    _column->setDelegate(
        [this](int index, QWidget* reuse) -> QWidget* {
            const QelMessageListModel::Entry& entry = messages()->entry(index);
            QelChatMessageWidget* view = qobject_cast<QelChatMessageWidget*>(reuse);
            if (view)
                view->setMessage(entry.message);
            else
                view = static_cast<QelChatMessageWidget*>(_buildMessage(index, entry.message));
            view->showState(entry.message.inContext(), entry.cutOff);
            return view;
        },
        [this](int index, int width) {
            if (!_measuringView)
                _measuringView.reset(static_cast<QelChatMessageWidget*>(
                    _buildMessage(0, QelChatMessage(QelChatRole::bot, QString(), true))));
            return _measuringView->heightFor(messages()->message(index), width);
        },
        [this](int index) {
            const QelChatMessage& message = messages()->message(index);
            return QelMessageColumn::Description{
                QelChatMessageWidget::authorOf(message.role()), message.text(),
                message.role() == QelChatRole::bot, qelTr(QStringLiteral("msg.inContext")),
                message.inContext()};
        });
    // The messages not near the view are not laid out at all until they come near it.
    _column->setEstimator([this](int index, int width) {
        if (!_measuringView)
            _measuringView.reset(static_cast<QelChatMessageWidget*>(
                _buildMessage(0, QelChatMessage(QelChatRole::bot, QString(), true))));
        return _measuringView->estimatedHeightFor(messages()->message(index), width);
    });
    // Heights measured late move what lies below them: a view at the end stays there.
    // Only with the end in or near the view: a view moved away by our own scrolling (a find,
    // a reader) has not caught up with `_following` yet and stays where it was taken.
    const auto nearTheEnd = [this] {
        return _following && !isScrolling() && _scroll && _column->itemAt(_column->count() - 1);
    };
    connect(_column, &QelMessageColumn::refined, this, [this, nearTheEnd] {
        if (nearTheEnd())
            QTimer::singleShot(0, this, [this, nearTheEnd] {
                if (nearTheEnd())
                    _scroll->verticalScrollBar()->setValue(
                        _scroll->verticalScrollBar()->maximum());
            });
    });
    _column->insertItems(0, int(messages()->count()));

    _scrollAnimation = new QPropertyAnimation(_scroll->verticalScrollBar(), "value", this);
    QEasingCurve ease(QEasingCurve::BezierSpline);
    ease.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
    _scrollAnimation->setEasingCurve(ease);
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
        QTimer::singleShot(0, this, &QelChatScreen::_userScrolled);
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
    connect(_toEnd, &QToolButton::clicked, this, &QelChatScreen::_followTheEnd);
    _scroll->installEventFilter(this);
    // A tap on the list takes the focus away from the prompt field.
    qApp->installEventFilter(this);
    return _scroll;
}

bool QelChatScreen::focusNextPrevChild(bool next) {
    // Messages added later still come before the prompt field for Tab.
    return QelFocusOrder::move(this, next);
}

void QelChatScreen::_userScrolled() {
    if (!_scroll)
        return;
    _revealed = {};
    _scrollDelay->stop();
    _scrollAnimation->stop();
    const QScrollBar* bar = _scroll->verticalScrollBar();
    // Back at the end follows again; anywhere above it, the view stays where the user put it.
    _following = bar->value() >= bar->maximum() - 2;
    _toEnd->setVisible(!_following);
    if (!_following)
        _placeToEndButton();
}

void QelChatScreen::_followTheEnd() {
    _following = true;
    _toEnd->hide();
    _scrollChat(300);
}

void QelChatScreen::_placeToEndButton() {
    const int margin = 16;
    const QRect area = _scroll->viewport()->geometry();
    _toEnd->move(area.right() - _toEnd->width() - margin + 1,
                 area.bottom() - _toEnd->height() - margin + 1);
    _toEnd->raise();
}

bool QelChatScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _scroll && event->type() == QEvent::Resize && _toEnd && _toEnd->isVisible())
        _placeToEndButton();
    // Esc stops the answer when the key is meant for the chat (focus in it, or nowhere), not
    // for a dialog or a page over it, nor for the search fields (there it clears or closes).
    if (event->type() == QEvent::KeyPress && !isReady() && watched->isWidgetType() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && isVisible() &&
        _progressBox->isVisible() && !QelLauncher::topmost(this) &&
        !(_find && watched == _find->field()) && !(_search && watched == _search->field()) &&
        (watched == window() || isAncestorOf(static_cast<QWidget*>(watched)))) {
        stop();
        return true;
    }
    // With the focus nowhere (after a prompt is sent) shortcuts of the page do not fire; the
    // search keys still work then.
    if (event->type() == QEvent::KeyPress && watched == window() && isVisible() &&
        !QApplication::focusWidget() && !QelLauncher::topmost(this) &&
        !QelNavigator::topmost(this)) {
        const QKeySequence keys(static_cast<QKeyEvent*>(event)->keyCombination());
        for (const auto& [sequence, handler] : std::as_const(_searchKeys))
            if (sequence == keys) {
                handler();
                return true;
            }
    }
    if (event->type() == QEvent::MouseButtonPress && _scroll && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if ((widget == _scroll->viewport() || _scroll->viewport()->isAncestorOf(widget)) &&
            _field && _field->input()->hasFocus())
            _field->input()->clearFocus();
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* QelChatScreen::_buildMessage(int position, const QelChatMessage& message) {
    // An answer whose stream never ended says so beside its controls.
    auto* cutOff = new QLabel(qelTr(QStringLiteral("history.cutOff")));
    cutOff->setObjectName(QStringLiteral("qelCutOffNote"));
    cutOff->setStyleSheet(
        QStringLiteral("color: %1;").arg(QelTheme::css(QelTheme::colors().error)));
    auto* toggle = static_cast<QPushButton*>(_toggleContextAction(position, message));
    QList<QWidget*> controls{_deleteMessageAction(position), toggle, cutOff};
    auto* view = new QelChatMessageWidget(_layouts, message, true, controls);
    view->setStateControls(toggle, cutOff);
    view->showState(message.inContext(), _session->isCutOff(position));
    return _wrapMessage(view);
}

QelChatMessageWidget* QelChatScreen::_streamedMessage() {
    auto* view = new QelChatMessageWidget(
        QelChatMessage(QelChatRole::bot, _session->streamedText(), false), false);
    view->setObjectName(QStringLiteral("qelStreamedMessage"));
    _wrapMessage(view);
    return view;
}

QWidget* QelChatScreen::_wrapMessage(QWidget* message) {
    // Centred in the full width by the column, at most 800 pixels wide.
    message->setMaximumWidth(maxContentWidth);
    return message;
}

int QelChatScreen::_positionOf(const QWidget* inside) const {
    for (const QWidget* w = inside; w; w = w->parentWidget())
        if (w->parentWidget() == _column)
            return _column->indexOf(w);
    return -1;
}

QWidget* QelChatScreen::_deleteMessageAction(int position) {
    Q_UNUSED(position) // the position is read when pressed: earlier deletions shift it
    const QelColorScheme& c = QelTheme::colors();
    QToolButton* button = QelIcons::iconButton(QStringLiteral("delete_outline"), 20, c.secondary,
                                               36, qelTr(QStringLiteral("msg.delete")));
    button->setObjectName(QStringLiteral("qelDeleteMessage"));
    connect(button, &QToolButton::clicked, this, [this, button] {
        const int at = _positionOf(button);
        if (at < 0 || at >= messages()->count())
            return;
        _session->removeMessageAt(at);
    });
    return button;
}

QWidget* QelChatScreen::_toggleContextAction(int position, const QelChatMessage& message) {
    Q_UNUSED(position)
    auto* toggle = new QPushButton;
    toggle->setObjectName(QStringLiteral("qelToggleContext"));
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setCheckable(true);
    toggle->setChecked(message.inContext());
    // Toggled by a click, Space, or a reader's toggle action (which does not click); the view
    // shows the new state once the model has it.
    connect(toggle, &QPushButton::toggled, this, [this, toggle](bool inContext) {
        const int at = _positionOf(toggle);
        if (at < 0 || at >= messages()->count())
            return;
        _session->setInContextAt(at, inContext);
    });
    return toggle;
}

void QelChatScreen::_showListOrWelcome() {
    const bool empty = messages()->isEmpty() && !_streamed;
    _welcome->setVisible(empty);
    _scroll->setVisible(!empty);
}

void QelChatScreen::addMessages(const QList<QelChatMessage>& messages) {
    _session->addMessages(messages); // shown by _onMessagesAdded
}

void QelChatScreen::_onMessagesAdded(int position, int count) {
    _find->refresh();
    // A conversation opened is shown at its end at once: scrolling there through all of it
    // would lay out messages nobody looks at.
    const bool opening = position == 0 && !_streamed && count > 1;
    // New messages go before the streamed answer, which stays last while it is shown.
    _column->insertItems(position, count);
    _showListOrWelcome();
    // A list shown for the first time gets its width now, so its messages have views at once.
    if (QLayout* layout = _scroll->parentWidget()->layout())
        layout->activate();
    if (opening && _following) {
        _scrollDelay->stop();
        _scrollAnimation->stop();
        _settleAtTheEnd();
        return;
    }
    if (_following)
        _scrollChat(400);
}

void QelChatScreen::_connectSession() {
    connect(_session, &QelChatSession::readyChanged, this, &QelChatScreen::_setReady);
    connect(_session, &QelChatSession::messagesAdded, this, &QelChatScreen::_onMessagesAdded);
    connect(_session, &QelChatSession::messageRemoved, this, [this](int position) {
        _column->removeItem(position);
        _showListOrWelcome();
        _revealed = {};
        _find->refresh();
    });
    connect(_session, &QelChatSession::messageChanged, this, [this](int position) {
        if (auto* view = qobject_cast<QelChatMessageWidget*>(_column->itemAt(position)))
            view->showState(messages()->message(position).inContext(),
                            _session->isCutOff(position));
    });
    connect(_session, &QelChatSession::streamStarted, this, &QelChatScreen::_onStreamStarted);
    connect(_session, &QelChatSession::grew, this, &QelChatScreen::_onGrew);
    connect(_session, &QelChatSession::answered, this, &QelChatScreen::_onAnswered);
    connect(_session, &QelChatSession::streamFailed, this, &QelChatScreen::_removeStreamedView);
    connect(_session, &QelChatSession::conversationReset, this,
            &QelChatScreen::_onConversationReset);
    connect(_session, &QelChatSession::conversationTouched, this,
            [this](const QelConversationSummary& summary) {
                _listModel->touch(summary);
                if (_list && _list->currentConversation() != summary.id)
                    _list->setCurrentConversation(summary.id);
            });
    connect(_session, &QelChatSession::writeFailed, this, [this](const QString& message) {
        qCWarning(lcDiag).noquote() << diagLine(QStringLiteral("write failed: ") + message);
        // One banner says so; the conversation goes on in memory.
        if (!_writeFailedBanner && _bannerArea)
            _writeFailedBanner = _showBanner(message);
    });
}

void QelChatScreen::_onConversationReset() {
    _removeStreamedView();
    // Only the end of a long conversation is laid out now; the rest follows, a batch a turn.
    _column->resetItems(int(messages()->count()));
    _showListOrWelcome();
    if (QLayout* layout = _scroll->parentWidget()->layout())
        layout->activate();
    // A conversation opens at its end, as it was left.
    _scrollDelay->stop();
    _scrollAnimation->stop();
    _following = true;
    _toEnd->hide();
    _settleAtTheEnd();
    _scrollChat(0);
    if (_list)
        _list->setCurrentConversation(_session->conversationId());
    _find->refresh();
}

void QelChatScreen::_settleAtTheEnd() {
    QScrollBar* bar = _scroll->verticalScrollBar();
    // Each step measures the messages it brings near, which may move the end again.
    for (int step = 0; step < 8 && bar->value() < bar->maximum(); ++step)
        bar->setValue(bar->maximum());
}

void QelChatScreen::_scrollChat(int milliseconds) {
    // The delay starts once per burst of updates: later calls within it only set the duration.
    _scrollDuration = milliseconds;
    if (!_scrollDelay->isActive())
        _scrollDelay->start();
}

bool QelChatScreen::isScrolling() const {
    return _scrollDelay->isActive() ||
           (_scrollAnimation && _scrollAnimation->state() == QAbstractAnimation::Running);
}

void QelChatScreen::_setReady(bool ready) {
    if (!_progressBox)
        return;
    _progressBox->setVisible(!ready);
    _field->setVisible(ready);
    emit readyChanged(ready);
}

void QelChatScreen::_applySendMessage() {
    if (!_loaded || !isReady())
        return;
    if (_controller->toPlainText().isEmpty()) {
        auto* text = new QLabel(qelTr(QStringLiteral("app.promptMessageEmpty")));
        text->setObjectName(QStringLiteral("qelPromptEmptyText"));
        text->setWordWrap(true);
        QelLauncher::widgetDialog(this, text);
        return;
    }
    // The user's own message always brings the view to the end.
    _following = true;
    _toEnd->hide();
    _sendMessage();
}

QCoro::Task<> QelChatScreen::_sendMessage() {
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    const QString text = QelPromtField::promptText(_controller);
    _controller->clear();
    // The session adds the prompt, stores it and asks for the answer; what comes back is shown
    // from its signals.
    _session->send(text);
    co_return;
}

void QelChatScreen::_onStreamStarted() {
    _streamed = _streamedMessage();
    _column->appendItem(_streamed);
    _showListOrWelcome();
}

void QelChatScreen::_onGrew(const QString& content, bool replaced) {
    if (!_streamed)
        return;
    if (replaced)
        _streamed->replaceText(content);
    else
        _streamed->appendText(content);
    if (_following)
        _scrollChat(100);
}

void QelChatScreen::_removeStreamedView() {
    if (_streamed && !_disposing)
        _column->removeItem(_column->indexOf(_streamed));
    _streamed = nullptr;
}

void QelChatScreen::_onAnswered() {
    // The answer is in the conversation already; its streamed view stands for it in the list
    // until the rendered one is laid out, away from this thread.
    // Once per answer, wherever the reader is.
    _announcer->announce(qelTr(QStringLiteral("msg.answerReceived")));
    _showRendered(std::exchange(_streamed, nullptr),
                  messages()->message(messages()->count() - 1).text());
}

QCoro::Task<> QelChatScreen::_showRendered(QPointer<QelChatMessageWidget> streamed,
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
    if (_disposing || !streamed)
        co_return;
    const int at = _column->indexOf(streamed);
    if (at < 0)
        co_return;
    // The rendered answer goes in first: with the streamed view taken out first, the end of
    // the list would for a moment be the message before, and that would be bound and drawn.
    _column->insertItems(at, 1);
    _column->removeItem(at + 1);
    if (_following)
        _scrollChat(400);
}

void QelChatScreen::stop() {
    if (_session)
        _session->stop();
}

QWidget* QelChatScreen::_settingsScreen() {
    auto* settings = new QelChatSettings(_session->options());
    if (_historyLoaded && _store) {
        QPointer<QelChatScreen> self(this);
        settings->setClearHistory([self] {
            if (self)
                self->clearHistory();
        });
    }
    return settings;
}

QCoro::Task<> QelChatScreen::_openChatOptions() {
    if (!_loaded)
        co_return;
    const QelLatestRequest::Ticket alive = _tasks.current();
    const QelNavigator::Result result = co_await QelNavigator::push(this, _settingsScreen());
    if (!alive.isCurrent() || !result || !result->canConvert<QelChatSettingsArgs>())
        co_return;
    _session->setOptions(result->value<QelChatSettingsArgs>().options);
}

void QelChatScreen::newConversation() {
    _session->newConversation();
    if (_field && _field->isVisible())
        _field->input()->setFocus();
}

QCoro::Task<bool> QelChatScreen::openConversation(qint64 id) {
    const QelLatestRequest::Ticket alive = _tasks.current();
    const bool opened = co_await _session->openConversation(id);
    if (!alive.isCurrent())
        co_return false;
    if (opened && _folded && _listOpenWhileFolded)
        _listToggle->setChecked(false); // the list folds away again once chosen
    co_return opened;
}

void QelChatScreen::deleteConversation(qint64 id) {
    if (_history)
        _history->remove(id);
}

void QelChatScreen::clearHistory() {
    if (_history)
        _history->clear();
}

void QelChatScreen::setUndoDelay(int ms) {
    _undoDelay = ms;
    if (_history)
        _history->setUndoDelay(ms);
}

QCoro::Task<bool> QelChatScreen::exportConversation(qint64 id) {
    if (!_exporter)
        co_return false;
    co_return co_await _exporter->exportConversation(id);
}

QCoro::Task<> QelChatScreen::copyConversation(qint64 id) {
    if (_exporter)
        co_await _exporter->copyConversation(id);
}

void QelChatScreen::setSaveFileChooser(SaveFileChooser chooser) {
    _chooseSaveFile = std::move(chooser);
    if (_exporter)
        _exporter->setSaveFileChooser(_chooseSaveFile);
}

QCoro::Task<bool> QelChatScreen::openSearchHit(qint64 conversationId, qint64 messageId,
                                               QString query) {
    const QelLatestRequest::Ticket alive = _tasks.current();
    if (!_loaded)
        co_return false;
    // The message may be among the earlier ones of a conversation still being read.
    if (conversationId != _session->conversationId() || !_session->isComplete()) {
        const bool opened = co_await openConversation(conversationId);
        if (!alive.isCurrent() || !opened)
            co_return false;
    }
    int position = -1;
    for (int i = 0; messageId && i < messages()->count(); ++i)
        if (_session->messageIdAt(i) == messageId) {
            position = i;
            break;
        }
    if (position < 0)
        co_return true; // the title matched: the conversation opens at its end
    _find->open(query, position);
    const int current = _find->current();
    // The store may match where the find bar does not (a query of spaces): the message at least.
    if (current < 0 || _find->matches()[current].message != position)
        _scrollToMessage(position);
    co_return true;
}

void QelChatScreen::_scrollToMessage(int position) {
    if (position < 0 || position >= _column->count())
        return;
    // The column's height follows its items on a posted layout request: settled first, so
    // the scroll bar's range is the present one.
    _column->relayoutNow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    _scrollDelay->stop();
    _scrollAnimation->stop();
    _following = false;
    _revealed = {}; // the place revealed before is not kept while this one is scrolled to
    constexpr int kAbove = 12;
    _scroll->verticalScrollBar()->setValue(_column->itemTop(position) - kAbove);
    _revealed = {position, -kAbove, -1, {}};
    _following = _column->isAtEnd();
    _toEnd->setVisible(!_following);
    if (!_following)
        _placeToEndButton();
}

void QelChatScreen::_revealMatch(const QelFindBar::Match& match, const QString& query) {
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
        _scrollDelay->stop();
        _scrollAnimation->stop();
    } else {
        if (view)
            view->clearMark();
        _scrollToMessage(match.message);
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
    _toEnd->setVisible(!_following);
    if (!_following)
        _placeToEndButton();
}

void QelChatScreen::_keepRevealed() {
    if (_revealed.position < 0 || _following)
        return;
    if (_revealed.position >= _column->count()) {
        _revealed = {};
        return;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    _scroll->verticalScrollBar()->setValue(_column->itemTop(_revealed.position) +
                                           _revealed.offset);
    // The view may have been given to another message meanwhile: marked again.
    auto* view = qobject_cast<QelChatMessageWidget*>(_column->itemAt(_revealed.position));
    if (!view || _revealed.occurrence < 0 || (view == _marked && !view->markedText().isEmpty()))
        return;
    if (_marked && _marked != view)
        _marked->clearMark();
    _marked = view;
    view->showMatch(_revealed.query, _revealed.occurrence);
}
