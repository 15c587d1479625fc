#pragma once

#include "qel_app_utils/utils/qel_latest_request.h"
#include "qel_app_utils/utils/qel_request_handle.h"
#include "qel_gpt_app/history/qel_chat_store.h"
#include "qel_gpt_app/models/qel_message_list_model.h"
#include "qel_open_ai/qel_gpt_api/qel_gpt_api.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

class QTimer;

// One conversation at a time, without widgets: its options, its messages (a list model it owns
// and alone edits: text, author, in context, cut off, id in the store), the chat client, the
// answer streaming in with its request serial, and the conversation's place in the store. The
// screen shows its model and what it emits; tests drive it directly.
//
// Storing: a new conversation is stored with its first prompt (titled by it), each message as
// it is added, an answer while it streams (at least once per save interval) and again when it
// ends. An answer that never ended (the program was killed) comes back cut off. Without a
// store the conversation lives in memory only.
class QelChatSession : public QObject {
    Q_OBJECT
public:
    // store: the account's conversations, or null; it must outlive the session.
    QelChatSession(QString apiKey, QString host, QelGptHttpTimeouts timeouts = {},
                   QelChatStore* store = nullptr, QObject* parent = nullptr);
    ~QelChatSession() override;

    // The conversation's messages: the one place their state lives.
    QelMessageListModel* messages() const { return _messages; }
    const QelOpenAiChatOptions& options() const { return _options; }
    QelGptApi* chatClient() const { return _chatClient; }
    QelChatStore* store() const { return _store; }
    // The store once it is open (none before: it hands out ids only then). A conversation
    // begun meanwhile is stored now, with what it has.
    void setStore(QelChatStore* store);
    // The stored conversation shown, or 0 while it is new and not stored.
    qint64 conversationId() const { return _conversationId; }
    const QString& title() const { return _title; }
    // The list renamed the conversation shown.
    void setTitle(const QString& title) { _title = title; }
    bool isReady() const { return _ready; }
    bool isStreaming() const { return _stream != nullptr; }
    // The answer received so far, while one streams.
    const QString& streamedText() const { return _streamedText; }
    // Whether the message at position is an answer whose stream never ended.
    bool isCutOff(int position) const;
    // The message's id in the store (0 while not stored).
    qint64 messageIdAt(int position) const;

    // The title a conversation gets from its first prompt: its first line that is not blank,
    // blanks run together, at most about 60 characters (cut at a word, with an ellipsis).
    static QString titleFor(const QString& prompt);
    static constexpr int titleLength = 60;

    // How often an answer still streaming is written to the store (1 s); tests shorten it.
    void setSaveInterval(std::chrono::milliseconds interval);
    // The clock of the conversation's times (UTC); tests pin it.
    void setClock(std::function<QDateTime()> now) { _now = std::move(now); }

    // A new, empty conversation with the default options; the one shown is left as it is
    // (its answer in progress ends as if stopped).
    void newConversation();
    // Shows a stored conversation exactly as it was stored: its last messages at once, the
    // earlier ones as soon as they are read. Done when all of it is shown; false when it is not
    // there (or another conversation was chosen meanwhile).
    QCoro::Task<bool> openConversation(qint64 id);
    // The conversation was deleted from the list. When it is the one shown, or the one being
    // opened, a new conversation takes its place (true).
    bool conversationRemoved(qint64 id);
    // How many of a conversation's last messages are shown before the earlier ones are read:
    // more than a window holds.
    static constexpr int firstPartSize = 200;
    // Whether every message of the conversation is shown (the earlier ones of one just opened
    // may still be read).
    bool isComplete() const { return !_earlierPending; }

    // Adds the prompt, in context, and asks for the answer with every message in context.
    // False (nothing done) while a request runs.
    bool send(const QString& prompt);
    // Ends the request in progress at any moment: its connection closes. An answer that has
    // begun keeps the part received as the answer, in context (out of it, with the warning
    // beside it, when a part of the answer did not fit: see streamFailed).
    void stop();

    void addMessages(const QList<QelChatMessage>& messages);
    void removeMessageAt(int position);
    void setInContextAt(int position, bool inContext);
    // Options for this conversation's next requests.
    void setOptions(const QelOpenAiChatOptions& options);

    // The whole conversation as Markdown (QelMarkdownExport).
    static QString toMarkdown(const QString& title, const QList<QelChatMessage>& messages);
    static QString toMarkdown(const QelStoredConversation& stored);
    QString toMarkdown() const { return toMarkdown(_title, _messages->messages()); }

signals:
    // Another conversation (new or reopened) replaced the one shown.
    void conversationReset();
    // The earlier messages of a conversation opened at its end are in the model now (inserted
    // at row 0), or will not be: another conversation was chosen.
    void conversationCompleted();
    void readyChanged(bool ready);
    // The answer began: streamedText() grows from now on.
    void streamStarted();
    void grew(const QString& content, bool replaced);
    // The answer ended (or was stopped): it is the last message now, in context.
    void answered();
    // The answer broke, or ended with a part that did not fit: the stream is gone; what came
    // (out of context) and the error or warning follow as messages.
    void streamFailed();
    // The conversation was stored or changed in the store (the list moves it up).
    void conversationTouched(const QelConversationSummary& summary);
    // A write did not reach the disk; the conversation goes on in memory.
    void writeFailed(const QString& message);

private:
    static QList<QelMessageListModel::Entry> entriesOf(const QList<QelStoredMessage>& stored);

    void _setReady(bool ready);
    // Kept out of the coroutines: g++ 12 mishandles loops and braced values inside them.
    void _show(const QelStoredConversation& stored);
    void _showEarlier(const QList<QelStoredMessage>& earlier);
    QCoro::Task<bool> _readEarlier(QelLatestRequest::Ticket load, qint64 conversationId,
                                   qint64 firstMessageId);
    // Ends the reading of an opened conversation's earlier messages (read, given up or failed).
    void _endEarlier();
    void _requestInContext();
    QCoro::Task<> _request(QList<QelSdkMessage> messages);
    void _listen(QelChatStream* stream);
    void _onUpdate(const QelSdkChatUpdate& update);
    void _onDone();
    void _onError(const QelErrorPtr& error);
    void _stopListening();
    void _endRequest();
    // Stores the conversation when it is not yet (with its messages so far).
    void _ensureStored(const QString& firstPrompt);
    qint64 _storeMessage(const QelChatMessage& message, bool complete);
    void _saveStreamed(bool complete);
    void _touch();

    QelOpenAiChatOptions _options;
    QelMessageListModel* _messages;
    QelGptApi* _chatClient;
    QPointer<QelChatStore> _store;
    qint64 _conversationId = 0;
    qint64 _openingId = 0; // the conversation being read to be shown
    QString _title;
    bool _ready = true;
    // A stream or conversation arriving for an older request or load is dropped; both are
    // cancelled once destruction begins.
    QelLatestRequest _requests;
    QelLatestRequest _loads;
    // Gives up the request whose answer has not begun (its connection closes).
    QelRequestHandle _opening;
    // Gives up the reads of the conversation being opened.
    QelRequestHandle _reading;
    // The earlier messages of the conversation shown are being read; a prompt sent meanwhile
    // is asked once they are there, with them in its context.
    bool _earlierPending = false;
    bool _sendWhenComplete = false;
    QPointer<QelChatStream> _stream;
    // The first warning of the answer streaming: a part of it is missing.
    QelErrorPtr _gap;
    QString _streamedText;
    qint64 _answerId = 0; // the streaming answer's id in the store, once written
    bool _answerDirty = false;
    QTimer* _saveTimer;
    std::function<QDateTime()> _now;
    bool _disposing = false;
};
