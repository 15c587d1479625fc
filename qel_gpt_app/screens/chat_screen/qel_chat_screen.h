#pragma once

#include "qel_gpt_app/models/qel_chat.h"
#include "qel_open_ai/qel_gpt_api/qel_gpt_api.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class QPropertyAnimation;
class QScrollArea;
class QTextDocument;
class QTimer;
class QelChatMessageWidget;
class QelChatWelcomeMessage;
class QelLayoutCache;
class QelMessageColumn;
class QelPromtField;
class QelTitleBar;
class QToolButton;

// The page on which the user talks to the model. It owns one conversation and one chat client
// for as long as it exists, shows the messages (or the welcome text), the answer streaming in
// and the prompt field, and keeps each finished answer as a message. It reads the key and host
// from the QelServiceData above it.
class QelChatScreen : public QWidget {
    Q_OBJECT
public:
    // The chat client's time-outs come from the caller; tests pass short ones.
    explicit QelChatScreen(QelGptHttpTimeouts clientTimeouts = {}, QWidget* parent = nullptr);
    ~QelChatScreen() override;

    static constexpr int maxContentWidth = 800;

    bool isLoaded() const { return _loaded; }
    bool isReady() const { return _ready; }
    bool isStreaming() const { return _stream != nullptr; }
    // Ends the answer in progress as if its stream had ended now: the text received so far
    // becomes the answer, in context. Nothing happens when no request runs.
    void stop();
    const QelChat& chat() const { return _chat; }
    QelGptApi* chatClient() const { return _chatClient; }
    QTextDocument* controller() const { return _controller; }
    const QString& streamedText() const { return _streamedText; }
    QelMessageColumn* messageColumn() const { return _column; }
    QelPromtField* promptField() const { return _field; }
    // Whether a scroll to the end is waiting for its delay or running.
    bool isScrolling() const;
    // The view keeps to the end as the answer grows, until the user scrolls away from it.
    bool isFollowingTheEnd() const { return _following; }
    // Shown while the view is away from the end; pressing it returns and follows again.
    QToolButton* toEndButton() const { return _toEnd; }

    // Appends messages to the conversation and scrolls to the end.
    void addMessages(const QList<QelChatMessage>& messages);

signals:
    void readyChanged(bool ready);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void build();
    QWidget* _loading();
    void _loadChatData();
    QWidget* _content();
    QWidget* _promptField();
    QWidget* _messagesList();
    QWidget* _buildMessage(int position, const QelChatMessage& message);
    QelChatMessageWidget* _streamedMessage();
    QWidget* _wrapMessage(QWidget* message);
    QWidget* _toggleContextAction(int position, const QelChatMessage& message);
    QWidget* _deleteMessageAction(int position);
    QWidget* _settingsScreen();

    void _applySendMessage();
    QCoro::Task<> _sendMessage();
    void _scrollChat(int milliseconds);
    void _userScrolled();
    void _followTheEnd();
    void _placeToEndButton();
    QCoro::Task<> _openChatOptions();

    void _setReady(bool ready);
    void _showListOrWelcome();
    void _listen(QelChatStream* stream);
    void _onUpdate(const QelSdkChatUpdate& update);
    void _onDone();
    QCoro::Task<> _showRendered(QPointer<QelChatMessageWidget> streamed, QString answer);
    void _onError(const QelErrorPtr& error);
    QString _takeStreamedText();
    void _stopListening();
    void _cancelSubscription();
    int _positionOf(const QWidget* inside) const;

    QelGptHttpTimeouts _clientTimeouts;
    QelGptApi* _chatClient = nullptr;
    bool _loaded = false;
    bool _loadScheduled = false;
    bool _ready = true;
    // Counts requests, so the stream of one that was stopped before it began is dropped.
    quint64 _requestSerial = 0;
    // Set once destruction begins: the stream's last signals and a coroutine resuming after an
    // await must not touch the column or the dialogs, which are being torn down.
    bool _disposing = false;
    QelChat _chat;
    QTextDocument* _controller;      // the prompt being typed, shared with the prompt field
    QelLayoutCache* _layouts;        // the messages laid out, for the views that show them
    QPointer<QelChatStream> _stream; // the answer being listened to, while one streams
    QString _streamedText;

    QelTitleBar* _bar = nullptr;
    QWidget* _body = nullptr;
    QWidget* _loadingView = nullptr;
    QelChatWelcomeMessage* _welcome = nullptr;
    QScrollArea* _scroll = nullptr;
    QelMessageColumn* _column = nullptr;
    QelChatMessageWidget* _streamed = nullptr;
    QelPromtField* _field = nullptr;
    QWidget* _progressBox = nullptr;
    QPropertyAnimation* _scrollAnimation = nullptr;
    QTimer* _scrollDelay = nullptr;
    int _scrollDuration = 0;
    bool _following = true;
    QToolButton* _toEnd = nullptr;
    // Measures the messages out of view (never shown).
    std::unique_ptr<QelChatMessageWidget> _measuringView;
};
