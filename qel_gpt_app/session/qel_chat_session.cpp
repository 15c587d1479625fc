#include "qel_gpt_app/session/qel_chat_session.h"

#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_gpt_app/session/qel_markdown_export.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

#include <algorithm>

#include <utility>

namespace {

QString diagLine(const QString& text) {
    return QStringLiteral("QelChatSession ") + text;
}

} // namespace

QelChatSession::QelChatSession(QString apiKey, QString host, QelGptHttpTimeouts timeouts,
                               QelChatStore* store, QObject* parent)
    : QObject(parent), _messages(new QelMessageListModel(this)), _store(store),
      _now([] { return QDateTime::currentDateTimeUtc(); }) {
    _chatClient = new QelGptApi(std::move(apiKey), std::move(host), _options, timeouts, this);
    _saveTimer = new QTimer(this);
    _saveTimer->setInterval(std::chrono::seconds(1));
    connect(_saveTimer, &QTimer::timeout, this, [this] {
        if (_answerDirty)
            _saveStreamed(false);
    });
    if (_store)
        connect(_store, &QelChatStore::writeFailed, this, &QelChatSession::writeFailed);
}

void QelChatSession::setStore(QelChatStore* store) {
    if (_store)
        _store->disconnect(this);
    _store = store;
    _conversationId = 0;
    for (int row = 0; row < _messages->count(); ++row)
        _messages->setId(row, 0);
    _answerId = 0;
    if (!_store)
        return;
    connect(_store, &QelChatStore::writeFailed, this, &QelChatSession::writeFailed);
    for (int row = 0; row < _messages->count(); ++row)
        if (_messages->message(row).role() == QelChatRole::user) {
            _ensureStored(_messages->message(row).text());
            _touch();
            break;
        }
}

QelChatSession::~QelChatSession() {
    // Leaving ends the answer still coming in; what came of it is kept as the answer.
    _disposing = true;
    _requests.cancel();
    _loads.cancel();
    _reading.cancel();
    _sendWhenComplete = false;
    _endEarlier(); // whoever waits for the rest of the conversation is told
    if (_stream)
        _onDone();
    else
        _opening.cancel();
}

bool QelChatSession::isCutOff(int position) const {
    return position >= 0 && position < _messages->count() && _messages->entry(position).cutOff;
}

qint64 QelChatSession::messageIdAt(int position) const {
    return position >= 0 && position < _messages->count() ? _messages->entry(position).id : 0;
}

QString QelChatSession::titleFor(const QString& prompt) {
    QString line;
    for (const QString& candidate : prompt.split(QLatin1Char('\n'))) {
        line = candidate.simplified();
        if (!line.isEmpty())
            break;
    }
    if (line.size() <= titleLength)
        return line;
    // Cut at the last space within the limit, unless that leaves too little of it.
    QString cut = line.left(titleLength);
    const qsizetype space = cut.lastIndexOf(QLatin1Char(' '));
    if (space >= titleLength / 2)
        cut.truncate(space);
    // Never half of a surrogate pair.
    if (!cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    return cut.trimmed() + QStringLiteral("…");
}

void QelChatSession::setSaveInterval(std::chrono::milliseconds interval) {
    _saveTimer->setInterval(interval);
}

void QelChatSession::_setReady(bool ready) {
    if (_ready == ready)
        return;
    _ready = ready;
    emit readyChanged(ready);
}

bool QelChatSession::conversationRemoved(qint64 id) {
    if (!id || (id != _conversationId && id != _openingId))
        return false;
    newConversation();
    return true;
}

void QelChatSession::newConversation() {
    stop();
    _loads.cancel();
    _reading.cancel();
    _openingId = 0;
    _endEarlier();
    _options = QelOpenAiChatOptions();
    _messages->reset({});
    _conversationId = 0;
    _title.clear();
    _chatClient->setOptions(_options);
    emit conversationReset();
}

QCoro::Task<bool> QelChatSession::openConversation(qint64 id) {
    if (!_store)
        co_return false;
    if (id == _conversationId) {
        // Shown already, with its answer still coming in, if any; done once all of it is.
        const QelLatestRequest::Ticket shown = _loads.current();
        if (_earlierPending)
            co_await qCoro(this, &QelChatSession::conversationCompleted);
        co_return shown.isCurrent() && id == _conversationId;
    }
    // The answer in progress ends first, so what it wrote is complete before the read.
    stop();
    const QelLatestRequest::Ticket load = _loads.start();
    // The reads of the conversation opened before are skipped if they have not run yet.
    _reading.cancel();
    _reading = QelRequestHandle();
    _openingId = id;
    _endEarlier();
    // The end first: a window's worth is read and shown at once however long the conversation.
    const std::optional<QelStoredConversation> stored =
        co_await _store->conversation(id, firstPartSize, _reading);
    if (!load.isCurrent() || !stored)
        co_return false;
    _openingId = 0;
    // Pending before it is shown: a prompt sent at once waits for its whole context.
    _earlierPending = stored->hasEarlier && !stored->messages.isEmpty();
    _show(*stored);
    if (!_earlierPending)
        co_return true;
    const bool complete = co_await _readEarlier(load, id, stored->messages.first().id);
    co_return complete;
}

QCoro::Task<bool> QelChatSession::_readEarlier(QelLatestRequest::Ticket load,
                                               qint64 conversationId, qint64 firstMessageId) {
    const std::optional<QList<QelStoredMessage>> earlier =
        co_await _store->messagesBefore(conversationId, firstMessageId, _reading);
    if (!load.isCurrent())
        co_return false;
    // A failed read was logged by the store; the conversation goes on with what was read.
    if (earlier)
        _showEarlier(*earlier);
    _endEarlier();
    co_return true;
}

void QelChatSession::_showEarlier(const QList<QelStoredMessage>& earlier) {
    if (earlier.isEmpty())
        return;
    _messages->insert(0, entriesOf(earlier));
}

void QelChatSession::_endEarlier() {
    if (!_earlierPending)
        return;
    _earlierPending = false;
    if (std::exchange(_sendWhenComplete, false) && !_ready)
        _requestInContext();
    emit conversationCompleted();
}

void QelChatSession::_show(const QelStoredConversation& stored) {
    stop(); // a prompt sent while the conversation was read
    _options = stored.options;
    _messages->reset(entriesOf(stored.messages));
    _conversationId = stored.id;
    _title = stored.title;
    _chatClient->setOptions(_options);
    emit conversationReset();
}

void QelChatSession::_touch() {
    if (_conversationId)
        emit conversationTouched({_conversationId, _title, _now()});
}

void QelChatSession::_ensureStored(const QString& firstPrompt) {
    if (!_store || _conversationId)
        return;
    _title = titleFor(firstPrompt);
    _conversationId = _store->createConversation(_title, _options);
    // Messages added before the first prompt go with it.
    for (int row = 0; row < _messages->count(); ++row)
        if (!_messages->entry(row).id)
            _messages->setId(row, _store->appendMessage(_conversationId, _messages->message(row)));
}

qint64 QelChatSession::_storeMessage(const QelChatMessage& message, bool complete) {
    if (!_store || !_conversationId)
        return 0;
    return _store->appendMessage(_conversationId, message, complete);
}

void QelChatSession::addMessages(const QList<QelChatMessage>& messages) {
    QList<QelMessageListModel::Entry> entries;
    for (const QelChatMessage& message : messages)
        entries.append({message, _storeMessage(message, true), false});
    _messages->append(std::move(entries));
    _touch();
}

void QelChatSession::removeMessageAt(int position) {
    if (position < 0 || position >= _messages->count())
        return;
    const qint64 id = _messages->entry(position).id;
    _messages->remove(position);
    if (_store && id)
        _store->removeMessage(id);
}

void QelChatSession::setInContextAt(int position, bool inContext) {
    if (position < 0 || position >= _messages->count())
        return;
    _messages->setInContext(position, inContext);
    if (_store && _messages->entry(position).id)
        _store->setInContext(_messages->entry(position).id, inContext);
}

void QelChatSession::setOptions(const QelOpenAiChatOptions& options) {
    _options = options;
    _chatClient->setOptions(options);
    if (_store && _conversationId)
        _store->setOptions(_conversationId, options);
}

bool QelChatSession::send(const QString& prompt) {
    if (!_ready)
        return false;
    _setReady(false);
    _ensureStored(prompt);
    addMessages({QelChatMessage(QelChatRole::user, prompt, true)});
    if (_earlierPending)
        _sendWhenComplete = true; // its context is not all read yet
    else
        _requestInContext();
    return true;
}

void QelChatSession::_requestInContext() {
    _request(_messages->context());
}

QCoro::Task<> QelChatSession::_request(QList<QelSdkMessage> messages) {
    const QelLatestRequest::Ticket ticket = _requests.start();
    _opening = QelRequestHandle();
    QelChatStream* stream = nullptr;
    QString failure;
    try {
        stream = co_await _chatClient->requestStream(std::move(messages), _opening);
    } catch (const QelError& e) {
        failure = e.description();
    }
    if (!ticket.isCurrent()) {
        if (stream) {
            stream->cancel();
            stream->deleteLater();
        }
        co_return;
    }
    if (!stream) {
        addMessages(
            {QelChatMessage(QelChatRole::bot, qelTr(QStringLiteral("sorryErrorOccur")), true),
             QelChatMessage(QelChatRole::bot, QStringLiteral("ERROR: ") + failure, true)});
        _setReady(true);
        co_return;
    }
    _listen(stream);
}

void QelChatSession::_listen(QelChatStream* stream) {
    _stream = stream;
    _gap = nullptr;
    _streamedText.clear();
    _answerId = 0;
    _answerDirty = false;
    // Only the stream listened to now reaches the handlers; one given up is ignored.
    connect(stream, &QelChatStream::update, this, [this, stream](const QelSdkChatUpdate& u) {
        if (stream == _stream)
            _onUpdate(u);
    });
    connect(stream, &QelChatStream::done, this, [this, stream] {
        if (stream == _stream)
            _onDone();
    });
    connect(stream, &QelChatStream::error, this, [this, stream](const QelErrorPtr& e) {
        if (stream == _stream)
            _onError(e);
    });
    // A frame that does not fit leaves a gap: the answer goes on, but the text around the gap
    // must not read as a whole answer, so it ends as a broken one (see _onDone).
    connect(stream, &QelChatStream::warning, this, [this, stream](const QelErrorPtr& e) {
        if (stream == _stream && !_gap)
            _gap = e;
    });
    emit streamStarted();
}

void QelChatSession::_onUpdate(const QelSdkChatUpdate& update) {
    qCDebug(lcDiag).noquote() << diagLine(QStringLiteral("Data Arrived ")) +
                                     QString::fromUtf8(QelJsonRead::dump(update.toJson()));
    const QString& content = update.message().content();
    const bool replaced = update.mode() == QelSdkTextUpdateMode::replace;
    if (replaced)
        _streamedText = content;
    else
        _streamedText += content;
    if (_store && _conversationId) {
        if (!_answerId) {
            // The first piece is written at once; later ones at most once per interval.
            _answerId =
                _storeMessage(QelChatMessage(QelChatRole::bot, _streamedText, true), false);
            _saveTimer->start();
        } else {
            _answerDirty = true;
        }
    }
    emit grew(content, replaced);
}

void QelChatSession::_saveStreamed(bool complete) {
    _answerDirty = false;
    if (_store && _answerId)
        _store->setMessageText(_answerId, _streamedText, complete);
}

void QelChatSession::_stopListening() {
    _saveTimer->stop();
    if (_stream) {
        _stream->disconnect(this);
        _stream->cancel();
        _stream->deleteLater();
    }
    _stream = nullptr;
}

void QelChatSession::_onDone() {
    // Kept out of context, with the warning beside it, as an answer that broke.
    if (const QelErrorPtr gap = std::exchange(_gap, nullptr)) {
        _onError(gap);
        return;
    }
    qCDebug(lcDiag).noquote() << diagLine(QStringLiteral("onDone ")) + _streamedText;
    _stopListening();
    const QString answer = std::exchange(_streamedText, QString());
    qint64 id = _answerId;
    if (id) {
        if (_store)
            _store->setMessageText(id, answer, true);
    } else {
        id = _storeMessage(QelChatMessage(QelChatRole::bot, answer, true), true);
    }
    _answerId = 0;
    _answerDirty = false;
    // The answer joins the conversation at once; the screen turns its streamed view into it.
    _messages->append({{QelChatMessage(QelChatRole::bot, answer, true), id, false}});
    _touch();
    _setReady(true);
    if (!_disposing)
        emit answered();
}

void QelChatSession::_onError(const QelErrorPtr& error) {
    qCDebug(lcDiag).noquote() << diagLine(QStringLiteral("onError ")) + _streamedText;
    // Later events of this stream are not received.
    _stopListening();
    _gap = nullptr; // the error is the reason shown
    const QString answer = std::exchange(_streamedText, QString());
    const qint64 partId = std::exchange(_answerId, 0);
    _answerDirty = false;
    if (!_disposing)
        emit streamFailed();
    const QelChatMessage part(QelChatRole::bot, answer, false);
    qint64 stored = partId;
    if (partId && _store) {
        _store->setMessageText(partId, answer, true);
        _store->setInContext(partId, false);
    } else {
        stored = _storeMessage(part, true);
    }
    QList<QelMessageListModel::Entry> entries{{part, stored, false}};
    const QList<QelChatMessage> report{
        QelChatMessage(QelChatRole::bot, QStringLiteral("ERROR: ") + error->description(), false),
        QelChatMessage(QelChatRole::bot,
                       QStringLiteral("Trace: ") + QString::fromLatin1(error->typeName()), false)};
    for (const QelChatMessage& message : report)
        entries.append({message, _storeMessage(message, true), false});
    _messages->append(std::move(entries));
    _touch();
    _setReady(true);
}

void QelChatSession::stop() {
    if (_ready)
        return;
    if (_stream) {
        _onDone();
        return;
    }
    // Still waiting for the answer to begin: the request is given up and its connection
    // closed, so the backend stops on it and a new prompt runs alone.
    _sendWhenComplete = false;
    _requests.cancel();
    _opening.cancel();
    _setReady(true);
}

QList<QelMessageListModel::Entry>
QelChatSession::entriesOf(const QList<QelStoredMessage>& stored) {
    QList<QelMessageListModel::Entry> entries;
    entries.reserve(stored.size());
    for (const QelStoredMessage& m : stored)
        entries.append({m.message, m.id, m.cutOff});
    return entries;
}

QString QelChatSession::toMarkdown(const QelStoredConversation& stored) {
    return QelMarkdownExport::toMarkdown(stored);
}

QString QelChatSession::toMarkdown(const QString& title, const QList<QelChatMessage>& messages) {
    return QelMarkdownExport::toMarkdown(title, messages);
}
