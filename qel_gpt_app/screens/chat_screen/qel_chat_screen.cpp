/*
 * Runs the chat page, from the title bar and history pane to the messages, prompt field and
 * banners. build() puts up only the bar and a progress indicator; the first showEvent schedules
 * the set-up, which creates the session and its helpers, then the widgets that use them, and last
 * opens the store asynchronously. User actions go to the session, the exporter or the history
 * controller, whose signals update the list, the banners and the prompt area. Coroutines that use
 * members after an await take a ticket from _tasks first and return once it is no longer current.
 */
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
#include "qel_gpt_app/widgets/qel_conversation_list.h"
#include "qel_gpt_app/widgets/qel_history_search.h"
#include "qel_gpt_app/widgets/qel_layout_cache.h"
#include "qel_gpt_app/widgets/qel_promt_field.h"
#include "qel_gpt_app/widgets/qel_service_data.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextDocumentLayout>
#include <QScrollArea>
#include <QShortcut>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

QString diagLine(const QString& text) {
    return QStringLiteral("QelChatScreen ") + text;
}

} // namespace

QelChatScreen::QelChatScreen(QelGptHttpTimeouts clientTimeouts, QWidget* parent)
    : QWidget(parent), _clientTimeouts(clientTimeouts) {
    setObjectName(QStringLiteral("qelChatScreen"));
    _controller = new QTextDocument(this);
    // Laid-out messages of this conversation: gone with the screen.
    _layouts = new QelLayoutCache(QelLayoutCache::defaultBytes, this);
    // A QPlainTextEdit accepts only a document with this kind of layout, so it is set before the
    // document is handed to the prompt field.
    _controller->setDocumentLayout(new QPlainTextDocumentLayout(_controller));
    _listModel = new QelConversationListModel(this);
    build();
}

QelChatScreen::~QelChatScreen() {
    // Leaving the page ends the answer that is still coming in (what came of it is kept).
    _disposing = true;
    // Outdates the tickets held by suspended coroutines, so one that resumes later returns before
    // it uses a member of this screen.
    _tasks.cancel();
    qApp->removeEventFilter(this);
    // Banners go with the widgets beneath, after this part of the screen is gone.
    if (_bannerArea)
        for (QObject* child : _bannerArea->children())
            child->disconnect(this);
    // Disconnected before the delete, since ending a running request could otherwise signal into
    // slots that use members already on their way out.
    if (_session) {
        _session->disconnect(this);
        delete _session;
        _session = nullptr;
    }
    delete _history; // a deletion waiting for its undo is final
    _history = nullptr;
    // The store has no parent and was handed to the session and the controller, so it is deleted
    // by hand here, after both of them.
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
    _listToggle->hide(); // until the history pane is there to fold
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
    // Limits the key to focus inside this screen; a window-wide context would also fire it from
    // other pages of the same window.
    newShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // The key works as soon as the screen is built, while the progress indicator is still up and
    // there is no session. newConversation uses _session unchecked, so _loaded is tested here.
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
        QelConversationList* list = conversationList();
        // Focus decides, not the selection: with a row chosen in the list but the cursor in the
        // prompt field, the conversation shown is exported.
        const bool inList = list && list->view()->hasFocus();
        exportConversation(inList ? list->currentConversation() : 0);
    });
    _buildSearchKeys();
}

void QelChatScreen::_buildSearchKeys() {
    auto shortcut = [this](const QKeySequence& keys, std::function<void()> handler) {
        auto* key = new QShortcut(keys, this);
        key->setContext(Qt::WidgetWithChildrenShortcut);
        // The keys are bound before _pane and _find exist, so the guard comes with each handler.
        // The same guarded handler goes into _searchKeys, because eventFilter calls it directly
        // when no widget has the focus.
        auto guarded = [this, handler] {
            if (_loaded && _pane && _find)
                handler();
        };
        connect(key, &QShortcut::activated, this, guarded);
        _searchKeys.append({keys, guarded});
    };
    const auto searchHistory = [this] { _pane->focusSearch(); };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_K), searchHistory);
    // In the list Ctrl+F searches the conversations; elsewhere it finds in the one shown.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), [this, searchHistory] {
        const QWidget* focused = QApplication::focusWidget();
        if (focused && _pane->isAncestorOf(focused))
            searchHistory();
        else
            _find->open();
    });
    // With the bar hidden, F3 only opens it; moving on to the next match takes another press.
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
    // Unlike _loaded, this flag is set before the timer fires and stays set after a failed load,
    // so hiding and showing the page again does not start a second load.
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
            // When the load throws, _loaded is still false, so the shortcuts and the settings
            // button do nothing while the error text stands in place of the progress indicator.
            qCWarning(lcDiag).noquote() << diagLine(e.description());
            auto* error = new QLabel(e.description());
            // Plain text keeps markup characters in the description from being interpreted by the
            // label.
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
        rowLayout->addWidget(_historyPane());
        rowLayout->addWidget(_content(), 1);
        delete _body->layout()->replaceWidget(_loadingView, row); // the old item is ours
        delete _loadingView;
        _loadingView = nullptr;
        row->show();
        _updateFolding();
        // Comes last because it uses _pane, and through _showBanner also _bannerArea, without
        // checking them. The task starts at once and runs on although its return value is dropped.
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
    // A file chooser or an undo delay can be set before the exporter and the controller exist; the
    // values kept until then are applied here and below.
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
    // A second deletion while the first can still be undone replaces the first one's banner, so at
    // most one offers an undo. Its action calls undo; closing it calls finish instead of waiting
    // for the delay to run out.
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
    // Set last, because code that finds it true goes on to use _session without a check of its
    // own.
    _loaded = true;
}

QCoro::Task<> QelChatScreen::_openHistory() {
    // A local ticket can still be asked after an await when the screen is gone; reading a member
    // at that point would be invalid. It is therefore tested after each await, before anything
    // else.
    const QelLatestRequest::Ticket alive = _tasks.current();
    if (_store) {
        // Writes go to the store's queue as soon as its ids are known, long before a migration
        // or the search index build is over; the list says that the history is on its way.
        connect(_store, &QelChatStore::writable, this, [this] { _session->setStore(_store); });
        // Clearing the pointer matters as much as removing the banner: the writeFailed slot shows
        // a banner only while there is none, so a later failure can be reported again.
        connect(_store, &QelChatStore::writesRecovered, this, [this] {
            if (_writeFailedBanner)
                _writeFailedBanner->deleteLater();
            _writeFailedBanner = nullptr;
        });
        _pane->setStore(_store);
        _exporter->setStore(_store);
        // The signals are connected before this call because writable can arrive while open() is
        // still running, and the session would otherwise miss its store.
        co_await _store->open();
        if (!alive.isCurrent())
            co_return;
        // A problem does not end the loading: it is shown in a banner, and the conversations are
        // still asked for.
        const QString problem = _store->problem();
        if (!problem.isEmpty())
            _showBanner(problem);
        const QList<QelConversationSummary> conversations = co_await _store->conversations();
        if (!alive.isCurrent())
            co_return;
        // Conversations stored meanwhile (a prompt sent at once) are among them.
        _listModel->setConversations(conversations);
        // A prompt sent while the store was opening may already have given the session an id; its
        // row is marked now that the list has been filled.
        _pane->list()->setCurrentConversation(_session->conversationId());
    }
    // The controller gets its store only after the list is filled, or a null one when there is no
    // account. historyLoaded is emitted in both cases, so whoever waits for it need not know
    // whether there is a store.
    if (_history)
        _history->setStore(_store);
    _historyLoaded = true;
    emit historyLoaded();
}

QWidget* QelChatScreen::_historyPane() {
    _pane = new QelHistoryPane(_listModel, _listToggle);
    connect(_pane->search(), &QelHistorySearch::openRequested, this,
            [this](qint64 conversationId, qint64 messageId, const QString& query) {
                openSearchHit(conversationId, messageId, query);
            });
    // The list only asks. Deleting and renaming go through the controller, opening through the
    // session, and exporting and copying through the exporter.
    QelConversationList* list = _pane->list();
    connect(list, &QelConversationList::newRequested, this, &QelChatScreen::newConversation);
    connect(list, &QelConversationList::openRequested, this,
            [this](qint64 id) { openConversation(id); });
    connect(list, &QelConversationList::deleteRequested, this, &QelChatScreen::deleteConversation);
    connect(list, &QelConversationList::exportRequested, this,
            [this](qint64 id) { exportConversation(id); });
    connect(list, &QelConversationList::copyRequested, this,
            [this](qint64 id) { copyConversation(id); });
    connect(_listModel, &QelConversationListModel::renameRequested, this,
            [this](qint64 id, const QString& title) {
                if (_history)
                    _history->rename(id, title);
            });
    return _pane;
}

void QelChatScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _updateFolding();
}

// Also called once after the set-up: a resize that came earlier found no pane to fold, and another
// one may not follow.
void QelChatScreen::_updateFolding() {
    if (_pane)
        _pane->fitTo(width());
}

// isHidden looks at the banner's own flag, while isVisible would be false for each banner as long
// as the screen itself is not shown. The count thus stays right on a hidden page, where
// _showBanner's delayed check would otherwise hide the area with banners in it.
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
        // The banner is still being torn down when destroyed is emitted, so the rest are counted
        // in the next turn of the event loop. _disposing keeps this from being scheduled while the
        // screen itself is going away.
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
    // Even without a banner the margins would take 6 + 6 = 12 pixels above the messages, so the
    // area stays hidden until _showBanner needs it.
    _bannerArea->hide();
    column->addWidget(_bannerArea);
    _view = new QelConversationView(_session, _layouts);
    _find = new QelFindBar(_session->messages());
    _find->setMaximumWidth(maxContentWidth);
    connect(_find, &QelFindBar::matchChosen, _view, &QelConversationView::revealMatch);
    // While an answer is coming in, the progress box stands in place of the prompt field, and a
    // hidden field cannot take the focus; hence the visibility test.
    connect(_find, &QelFindBar::closed, this, [this] {
        _view->clearMark();
        if (_field && _field->isVisible())
            _field->input()->setFocus();
    });
    column->addWidget(_find, 0, Qt::AlignHCenter);
    column->addWidget(_view, 1);
    // A tap on the messages takes the focus away from the prompt field.
    qApp->installEventFilter(this);
    column->addWidget(_promptField());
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
    // Shares the stack with the prompt field; _setReady later shows one and hides the other, so
    // the two are not on screen together.
    _progressBox->hide();
    stackLayout->addWidget(_progressBox);

    row->addWidget(stack, 1);
    return holder;
}

bool QelChatScreen::focusNextPrevChild(bool next) {
    // Messages added later still come before the prompt field for Tab.
    return QelFocusOrder::move(this, next);
}

// Installed on the application, so it sees events of widgets outside this screen too, and each
// branch has to narrow down its target first. The isWidgetType tests must come before the casts to
// QWidget, as windows and other objects pass through here as well. A handled key returns true and
// goes no further, whereas a mouse press is passed on, so links and selections in the messages
// still get it.
bool QelChatScreen::eventFilter(QObject* watched, QEvent* event) {
    // Esc stops the answer when the key is meant for the chat (focus in it, or nowhere), not
    // for a dialog or a page over it, nor for the search fields (there it clears or closes).
    if (event->type() == QEvent::KeyPress && !isReady() && watched->isWidgetType() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && isVisible() &&
        _progressBox->isVisible() && !QelLauncher::topmost(this) &&
        !(_find && watched == _find->field()) && !(_pane && watched == _pane->search()->field()) &&
        (watched == window() || isAncestorOf(static_cast<QWidget*>(watched)))) {
        stop();
        return true;
    }
    // With the focus nowhere (after a prompt is sent) shortcuts of the page do not fire; the
    // search keys still work then.
    if (event->type() == QEvent::KeyPress && watched == window() && isVisible() &&
        !QApplication::focusWidget() && !QelLauncher::topmost(this) &&
        !QelNavigator::topmost(this)) {
        // Key and modifiers are joined, so Shift held with F3 equals the sequence Qt::SHIFT |
        // Qt::Key_F3 and not the one for F3 alone.
        const QKeySequence keys(static_cast<QKeyEvent*>(event)->keyCombination());
        for (const auto& [sequence, handler] : std::as_const(_searchKeys))
            if (sequence == keys) {
                // This is the guarded handler: before the set-up is done the key is swallowed, but
                // nothing happens.
                handler();
                return true;
            }
    }
    if (event->type() == QEvent::MouseButtonPress && _view && watched->isWidgetType()) {
        // isAncestorOf does not count the widget itself, so the viewport is compared separately;
        // that covers presses on the blank space between and below messages.
        const QWidget* viewport = _view->scrollArea()->viewport();
        auto* widget = static_cast<QWidget*>(watched);
        if ((widget == viewport || viewport->isAncestorOf(widget)) && _field &&
            _field->input()->hasFocus())
            _field->input()->clearFocus();
    }
    return QWidget::eventFilter(watched, event);
}

// To be called after the set-up, which makes the session; there is no check for it here.
void QelChatScreen::addMessages(const QList<QelChatMessage>& messages) {
    _session->addMessages(messages); // shown by _onMessagesAdded
}

void QelChatScreen::_connectSession() {
    connect(_session, &QelChatSession::readyChanged, this, &QelChatScreen::_setReady);
    // Once per answer, wherever the reader is.
    connect(_session, &QelChatSession::answered, this,
            [this] { _announcer->announce(qelTr(QStringLiteral("msg.answerReceived"))); });
    // These connections are made before _historyPane builds the pane, hence the tests of _pane in
    // the slots.
    connect(_session, &QelChatSession::conversationReset, this, [this] {
        if (_pane)
            _pane->list()->setCurrentConversation(_session->conversationId());
    });
    connect(_session, &QelChatSession::conversationTouched, this,
            [this](const QelConversationSummary& summary) {
                // The model learns of the summary before its id is selected, so the list works on
                // a model that knows the conversation. Comparing the ids first avoids selecting
                // the same row again on each touch.
                _listModel->touch(summary);
                if (_pane && _pane->list()->currentConversation() != summary.id)
                    _pane->list()->setCurrentConversation(summary.id);
            });
    connect(_session, &QelChatSession::writeFailed, this, [this](const QString& message) {
        qCWarning(lcDiag).noquote() << diagLine(QStringLiteral("write failed: ") + message);
        // One banner says so; the conversation goes on in memory.
        if (!_writeFailedBanner && _bannerArea)
            _writeFailedBanner = _showBanner(message);
    });
}

void QelChatScreen::_setReady(bool ready) {
    // The box and the field are made together in _promptField, so this one test stands for both.
    // The signal goes out after the swap, and its receivers find the field already shown or
    // hidden.
    if (!_progressBox)
        return;
    _progressBox->setVisible(!ready);
    _field->setVisible(ready);
    emit readyChanged(ready);
}

void QelChatScreen::_applySendMessage() {
    if (!_loaded || !isReady())
        return;
    // Only a wholly empty text is refused here: a prompt of three spaces is not empty and goes on
    // to _sendMessage.
    if (_controller->toPlainText().isEmpty()) {
        auto* text = new QLabel(qelTr(QStringLiteral("app.promptMessageEmpty")));
        text->setObjectName(QStringLiteral("qelPromptEmptyText"));
        text->setWordWrap(true);
        QelLauncher::widgetDialog(this, text);
        return;
    }
    // The user's own message always brings the view to the end.
    _view->followTheEnd();
    _sendMessage();
}

void QelChatScreen::_sendMessage() {
    // The field is about to be hidden, and Qt would then move the focus on to another widget. With
    // the focus nowhere, eventFilter takes care of Esc and the search keys.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    // Must be read before clear(), which empties the document that the field edits.
    const QString text = QelPromtField::promptText(_controller);
    _controller->clear();
    // The session adds the prompt, stores it and asks for the answer; what comes back is shown
    // from its message model and signals.
    _session->send(text);
}

void QelChatScreen::stop() {
    if (_session)
        _session->stop();
}

QWidget* QelChatScreen::_settingsScreen() {
    auto* settings = new QelChatSettings(_session->options());
    // Clearing is offered only when there is a store and its list has been read. The callback goes
    // to the settings page, which may outlive this screen, so it holds a QPointer instead of a
    // bare this.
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
    // The options stay as they are when the screen is gone, when the page gives no result, or when
    // the result has another type. The ticket is asked first because _session may not be touched
    // after the screen has gone.
    if (!alive.isCurrent() || !result || !result->canConvert<QelChatSettingsArgs>())
        co_return;
    _session->setOptions(result->value<QelChatSettingsArgs>().options);
}

// Uses _session unchecked: Ctrl+N tests _loaded beforehand, and the list that can ask for this is
// built after the session.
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
    // The folded pane closes only on success; after a failure it stays open for another choice.
    if (opened)
        _pane->closeIfFolded();
    co_return opened;
}

// The deletion can still be taken back: the controller offers the undo, which is shown in the
// banner set up in _loadChatData.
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

// An id of 0 stands for the conversation shown, as Ctrl+S passes it outside the list. No ticket is
// needed, since nothing of the screen is used after the await.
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

// The query is taken by value: the coroutine may be suspended while the conversation is read, and
// a reference to the signal's argument would dangle by then.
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
    // Looked up after the await, because the message may have had no row before the conversation
    // was read to its end. A messageId of 0 gives -1 without a lookup.
    const int row = messageId ? messages()->rowOfId(messageId) : -1;
    if (row < 0)
        co_return true; // the title matched: the conversation opens at its end
    _find->open(query, row);
    // An index into matches(), not a row: with row 7 and a current of 2, matches()[2].message has
    // to be 7, or the view is scrolled to row 7 directly.
    const int current = _find->current();
    // The store may match where the find bar does not (a query of spaces): the message at least.
    if (current < 0 || _find->matches()[current].message != row)
        _view->scrollToMessage(row);
    // True says that the conversation is open, not that the query was found in the message.
    co_return true;
}
