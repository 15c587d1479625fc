#pragma once

#include "qel_app_utils/utils/qel_latest_request.h"
#include "qel_gpt_app/screens/chat_screen/qel_conversation_view.h"
#include "qel_gpt_app/screens/chat_screen/qel_history_pane.h"
#include "qel_gpt_app/session/qel_chat_session.h"
#include "qel_gpt_app/widgets/qel_find_bar.h"
#include "qel_open_ai/qel_gpt_api/qel_gpt_api.h"

#include <QCoroTask>
#include <QKeySequence>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QTextDocument;
class QelAnnouncer;
class QelChatBanner;
class QelConversationExporter;
class QelConversationList;
class QelHistoryController;
class QelConversationListModel;
class QelHistorySearch;
class QelLayoutCache;
class QelMessageColumn;
class QelPromtField;
class QelTitleBar;
class QToolButton;

// The page on which the user talks to the model: the account's conversations in a list beside
// the messages of the one shown (or the welcome text), the answer streaming in and the prompt
// field. A new screen starts a new, empty conversation; the earlier ones are in the list. It
// reads the key, host and account from the QelServiceData above it, and puts together:
//   - the session (QelChatSession): the conversation, its message model, chat client, storing;
//   - the store (QelChatStore): the account's conversations on disk;
//   - the conversation view (QelConversationView): the messages, the streamed answer, following
//     the end, revealing a match;
//   - the history pane (QelHistoryPane): the list with its search over every conversation,
//     folding away on a narrow page;
//   - the find bar (QelFindBar) over the session's messages;
//   - the history controller (QelHistoryController): rename, delete with undo, clear;
//   - the exporter (QelConversationExporter): Markdown file and clipboard;
//   - banners, the prompt field with its progress box, and the page's keys.
class QelChatScreen : public QWidget {
    Q_OBJECT
public:
    // The chat client's time-outs come from the caller; tests pass short ones.
    explicit QelChatScreen(QelGptHttpTimeouts clientTimeouts = {}, QWidget* parent = nullptr);
    ~QelChatScreen() override;

    static constexpr int maxContentWidth = QelConversationView::maxContentWidth;
    // Narrower than this, the list of conversations folds away behind a button.
    static constexpr int listFoldWidth = QelHistoryPane::foldWidth;
    static constexpr int listWidth = QelHistoryPane::paneWidth;

    bool isLoaded() const { return _loaded; }
    bool isReady() const { return !_session || _session->isReady(); }
    bool isStreaming() const { return _session && _session->isStreaming(); }
    // Ends the request in progress at any moment (its connection closes); an answer that has
    // begun keeps the text received so far as the answer, in context.
    void stop();
    // The messages of the conversation shown (the session's).
    QelMessageListModel* messages() const { return _session->messages(); }
    QelGptApi* chatClient() const { return _session ? _session->chatClient() : nullptr; }
    QelChatSession* session() const { return _session; }
    QelChatStore* store() const { return _store; }
    QTextDocument* controller() const { return _controller; }
    const QString& streamedText() const { return _session->streamedText(); }
    QelConversationView* conversationView() const { return _view; }
    QelMessageColumn* messageColumn() const { return _view ? _view->column() : nullptr; }
    QelPromtField* promptField() const { return _field; }
    bool isScrolling() const { return _view && _view->isScrolling(); }
    bool isFollowingTheEnd() const { return !_view || _view->isFollowingTheEnd(); }
    QToolButton* toEndButton() const { return _view ? _view->toEndButton() : nullptr; }
    // Tells readers that an answer has come in.
    QelAnnouncer* announcer() const { return _announcer; }

    // Appends messages to the conversation and scrolls to the end.
    void addMessages(const QList<QelChatMessage>& messages);

    // The list of conversations.
    QelHistoryPane* historyPane() const { return _pane; }
    QelConversationList* conversationList() const { return _pane ? _pane->list() : nullptr; }
    QelConversationListModel* conversationModel() const { return _listModel; }
    // The store's conversations are in the list (or there is no store).
    bool isHistoryLoaded() const { return _historyLoaded; }
    bool isListFolded() const { return _pane && _pane->isFolded(); }
    QToolButton* listToggle() const { return _listToggle; }
    // The banners shown now, top first.
    QList<QelChatBanner*> banners() const;

    void newConversation();
    QCoro::Task<bool> openConversation(qint64 id);
    // Hidden at once, removed for good once the undo banner has gone (undoDelay).
    void deleteConversation(qint64 id);
    // Saves the conversation (0: the one shown) as Markdown in the file the chooser names.
    QCoro::Task<bool> exportConversation(qint64 id = 0);
    QCoro::Task<> copyConversation(qint64 id = 0);
    // Forgets every conversation of the account.
    void clearHistory();

    // The search over every conversation (Ctrl+K, or Ctrl+F in the list) and the find bar of
    // the conversation shown (Ctrl+F elsewhere, F3 / Shift+F3 for the next and previous match).
    QelHistorySearch* historySearch() const { return _pane ? _pane->search() : nullptr; }
    QelFindBar* findBar() const { return _find; }
    // Opens a conversation found by the search at the message found (0: at its end), scrolled
    // to the query's first match in that message, which is marked; the find bar then walks
    // the query's other matches. False when the conversation is not there.
    QCoro::Task<bool> openSearchHit(qint64 conversationId, qint64 messageId, QString query);

    // Asks where to save an export (the suggested file name given); empty: cancelled.
    using SaveFileChooser = std::function<QString(const QString& suggestedName)>;
    void setSaveFileChooser(SaveFileChooser chooser);
    // How long a deletion can be undone (5 s).
    void setUndoDelay(int ms);

signals:
    void readyChanged(bool ready);
    void historyLoaded();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void build();
    QWidget* _loading();
    void _loadChatData();
    QWidget* _content();
    QWidget* _promptField();
    QWidget* _settingsScreen();
    QWidget* _historyPane();

    void _applySendMessage();
    void _sendMessage();
    QCoro::Task<> _openChatOptions();

    void _setReady(bool ready);
    void _connectSession();
    QCoro::Task<> _openHistory();
    QelChatBanner* _showBanner(const QString& text, const QString& action = {});
    void _updateFolding();
    void _buildSearchKeys();

    QelGptHttpTimeouts _clientTimeouts;
    QelChatStore* _store = nullptr;
    QelChatSession* _session = nullptr;
    bool _loaded = false;
    bool _loadScheduled = false;
    bool _historyLoaded = false;
    // Set once destruction begins: the stream's last signals must not touch the column or the
    // dialogs, which are being torn down.
    bool _disposing = false;
    // Cancelled once destruction begins: a coroutine resuming after an await checks its ticket
    // (taken with current()) before it touches the screen.
    QelLatestRequest _tasks;
    QTextDocument* _controller; // the prompt being typed, shared with the prompt field
    QelLayoutCache* _layouts;   // the messages laid out, for the views that show them

    QelTitleBar* _bar = nullptr;
    QWidget* _body = nullptr;
    QWidget* _loadingView = nullptr;
    QelConversationView* _view = nullptr;
    QelPromtField* _field = nullptr;
    QWidget* _progressBox = nullptr;
    QelAnnouncer* _announcer = nullptr;

    QelConversationListModel* _listModel = nullptr;
    QelHistoryPane* _pane = nullptr;
    QToolButton* _listToggle = nullptr;
    QWidget* _bannerArea = nullptr;
    QPointer<QelChatBanner> _undoBanner;
    QPointer<QelChatBanner> _writeFailedBanner;
    int _undoDelay = 5000;
    QelHistoryController* _history = nullptr;     // rename, delete with undo, clear
    SaveFileChooser _chooseSaveFile;              // a test's, until the exporter exists
    QelConversationExporter* _exporter = nullptr; // saving and copying a conversation
    QelFindBar* _find = nullptr;
    // The search keys and what they do (also when the focus is nowhere).
    QList<std::pair<QKeySequence, std::function<void()>>> _searchKeys;
};
