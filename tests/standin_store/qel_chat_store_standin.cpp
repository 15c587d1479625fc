// A stand-in for the conversation store until its own code is merged: everything in memory,
// shared by the stores of one folder within the process. Test builds only.
#include "qel_gpt_app/history/qel_chat_store.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMap>

// Holds no data of its own: the pointer leads into the table in datas(), which owns the Data and
// keeps it for the whole process. Two stores with the same root and account therefore see each
// other's changes at once.
class QelChatStore::Worker {
public:
    struct Data {
        // One counter serves conversations and messages: a first conversation gets 1, its first
        // message 2, the next conversation 3. Zero is never given out, which find() relies on.
        qint64 nextId = 1;
        QMap<qint64, QelStoredConversation> conversations;
        // Conversations hidden from reading but still in the map, until purgeRemoved() or
        // removeAll() erases them.
        QSet<qint64> removed;
        // From message id to conversation id. Entries stay when the message or conversation goes,
        // so a hit here does not prove that either exists.
        QHash<qint64, qint64> messageConversation;
    };
    Data* data = nullptr;
};

namespace {
QHash<QString, std::shared_ptr<void>>& datas() {
    static QHash<QString, std::shared_ptr<void>> all;
    return all;
}
} // namespace

QelConversationSummary summaryOf(const QelStoredConversation& c) {
    QelConversationSummary s;
    s.id = c.id;
    s.title = c.title;
    s.updatedAt = c.updatedAt;
    return s;
}

// The hash gives 64 hex digits whatever the id holds, so an id with a slash in it still makes a
// single folder name.
QString QelChatStore::accountFolder(const QString& root, const QString& accountId) {
    return root + QLatin1Char('/') +
           QString::fromLatin1(
               QCryptographicHash::hash(accountId.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QelChatStore::QelChatStore(QString root, QString accountId, QObject* parent)
    : QObject(parent), _worker(std::make_unique<Worker>()) {
    const QString key = accountFolder(root, accountId);
    auto& slot = datas()[key];
    if (!slot)
        slot = std::make_shared<Worker::Data>();
    _worker->data = static_cast<Worker::Data*>(slot.get());
}

// Frees the Worker only; the conversations stay for the next store with the same key.
QelChatStore::~QelChatStore() = default;

QCoro::Task<> QelChatStore::open() {
    co_return;
}
QString QelChatStore::problem() const {
    return {};
}
bool QelChatStore::isPersistent() const {
    return false;
}

namespace {
// Plain functions: the coroutines below only hand their results over.
template <typename Data> QList<QelConversationSummary> listOf(const Data& data) {
    QList<QelConversationSummary> out;
    for (auto it = data.conversations.cbegin(); it != data.conversations.cend(); ++it)
        if (!data.removed.contains(it.key()))
            out.append(summaryOf(it.value()));
    // Newest first; conversations with the same time come in no fixed order.
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.updatedAt > b.updatedAt; });
    return out;
}
template <typename Data>
std::optional<QelStoredConversation> conversationOf(const Data& data, qint64 id) {
    auto it = data.conversations.constFind(id);
    if (it == data.conversations.cend() || data.removed.contains(id))
        return std::nullopt;
    return it.value();
}
} // namespace

QCoro::Task<QList<QelConversationSummary>> QelChatStore::conversations() {
    co_return listOf(*_worker->data);
}

QCoro::Task<std::optional<QelStoredConversation>> QelChatStore::conversation(qint64 id) {
    co_return conversationOf(*_worker->data, id);
}

QCoro::Task<std::optional<QList<QelSearchHit>>> QelChatStore::search(QString, int) {
    co_return QList<QelSearchHit>{};
}

qint64 QelChatStore::createConversation(const QString& title,
                                        const QelOpenAiChatOptions& options) {
    QelStoredConversation c;
    c.id = _worker->data->nextId++;
    c.title = title;
    c.createdAt = c.updatedAt = QDateTime::currentDateTimeUtc();
    c.options = options;
    _worker->data->conversations.insert(c.id, c);
    return c.id;
}

qint64 QelChatStore::appendMessage(qint64 conversationId, const QelChatMessage& message,
                                   bool complete) {
    auto it = _worker->data->conversations.find(conversationId);
    const qint64 id = _worker->data->nextId++;
    // The id is already used up here, so an unknown conversation still returns a fresh one that
    // later calls find no message for.
    if (it == _worker->data->conversations.end())
        return id;
    it->messages.append({id, message, QDateTime::currentDateTimeUtc(), !complete});
    // Moves the conversation towards the top of the list; edited texts, renames and new options
    // leave the time as it is.
    it->updatedAt = QDateTime::currentDateTimeUtc();
    _worker->data->messageConversation.insert(id, conversationId);
    return id;
}

namespace {
template <typename W>
QelStoredMessage* find(W* w, qint64 messageId) {
    // An unknown message id gives 0, which is no conversation's id, so the lookup ends at end().
    auto c = w->data->conversations.find(w->data->messageConversation.value(messageId));
    if (c == w->data->conversations.end())
        return nullptr;
    for (QelStoredMessage& m : c->messages)
        if (m.id == messageId)
            return &m;
    return nullptr;
}
} // namespace

void QelChatStore::setMessageText(qint64 messageId, const QString& text, bool complete) {
    if (QelStoredMessage* m = find(_worker.get(), messageId)) {
        m->message = QelChatMessage(m->message.role(), text, m->message.inContext());
        m->cutOff = !complete;
    }
}
void QelChatStore::setInContext(qint64 messageId, bool inContext) {
    if (QelStoredMessage* m = find(_worker.get(), messageId))
        m->message.setInContext(inContext);
}
void QelChatStore::removeMessage(qint64 messageId) {
    auto c = _worker->data->conversations.find(
        _worker->data->messageConversation.value(messageId));
    if (c != _worker->data->conversations.end())
        c->messages.removeIf([&](const QelStoredMessage& m) { return m.id == messageId; });
}
void QelChatStore::setOptions(qint64 conversationId, const QelOpenAiChatOptions& options) {
    if (auto c = _worker->data->conversations.find(conversationId);
        c != _worker->data->conversations.end())
        c->options = options;
}
void QelChatStore::rename(qint64 conversationId, const QString& title) {
    if (auto c = _worker->data->conversations.find(conversationId);
        c != _worker->data->conversations.end())
        c->title = title;
}
// Only hides: later edits by id still reach the conversation, and restoreConversation() brings it
// back with them.
void QelChatStore::removeConversation(qint64 conversationId) {
    _worker->data->removed.insert(conversationId);
}
void QelChatStore::restoreConversation(qint64 conversationId) {
    _worker->data->removed.remove(conversationId);
}
void QelChatStore::purgeRemoved() {
    // The set is the only list of what to erase, so it is cleared after the loop.
    for (qint64 id : std::as_const(_worker->data->removed))
        _worker->data->conversations.remove(id);
    _worker->data->removed.clear();
}
// nextId runs on, so ids from before the wipe never match a new conversation or message.
void QelChatStore::removeAll() {
    _worker->data->conversations.clear();
    _worker->data->removed.clear();
}
// Nothing is pending: each change is in memory when its method returns.
QCoro::Task<> QelChatStore::flush() {
    co_return;
}
