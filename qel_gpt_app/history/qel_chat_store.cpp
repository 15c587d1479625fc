/*
 * Runs one account's chat history on a worker thread and lets the caller's thread carry on. Worker
 * owns the thread, its queue and the database object; the store's methods post lambdas to it and
 * get results back through a future or a queued call. Reads return what the database answers,
 * while changes pass through a second list that keeps those that failed and retries them in order.
 * Both threads share the queue, the pending message texts and the store pointer under one mutex.
 * open() should be posted first, since it seeds the id counters that new conversations and
 * messages take their ids from.
 */
#include "qel_gpt_app/history/qel_chat_store.h"

#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_gpt_app/history/qel_chat_database.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <type_traits>
#include <unordered_map>

namespace {

// What the opening brings back from the worker as one value, so the store's thread never has to
// ask the database object itself.
struct Opened {
    QelChatDatabase::Problem problem = QelChatDatabase::Problem::none;
    QString setAside;
    bool persistent = false;
    bool searchIndex = false;
    qint64 largestConversationId = 0;
    qint64 largestMessageId = 0;
};

// Gives the catalogue key of a problem, empty for none, which open() turns into an empty
// problem(). The switch has no default label, so a compiler can warn when a new Problem is added
// without a case.
QString problemKey(QelChatDatabase::Problem problem) {
    using Problem = QelChatDatabase::Problem;
    switch (problem) {
    case Problem::none:
        return {};
    case Problem::corrupt:
        return QStringLiteral("chatStore.corrupt");
    case Problem::unreadable:
        return QStringLiteral("chatStore.unreadable");
    case Problem::inUse:
        return QStringLiteral("chatStore.inUse");
    case Problem::newerVersion:
        return QStringLiteral("chatStore.newerVersion");
    case Problem::noFolder:
        return QStringLiteral("chatStore.noFolder");
    case Problem::notWritable:
        return QStringLiteral("chatStore.notWritable");
    case Problem::readOnly:
        return QStringLiteral("chatStore.readOnly");
    }
    return {};
}

// Numbers the connections, as Qt's connection names are shared by the whole process: two stores
// alive together get QelChatStore-1 and QelChatStore-2. Atomic because each worker raises it on
// its own thread.
std::atomic<int> connectionSerial{0};

} // namespace

// The store's thread: runs the queued operations in order against its own connection.
class QelChatStore::Worker {
public:
    using Operation = std::function<void(QelChatDatabase&)>;
    using Change = std::function<bool(QelChatDatabase&)>;

    // A message text waiting in the queue; newer texts of the message replace it there.
    struct PendingText {
        QString text;
        bool complete = false;
        QDateTime at;
        bool taken = false; // the worker has started writing it
    };

    // The thread starts in the body, after every member is built, because _run() uses the mutex,
    // the queue and the condition at once.
    explicit Worker(QelChatStore* store) : _store(store) {
        _thread.reset(QThread::create([this] { _run(); }));
        _thread->setObjectName(QStringLiteral("QelChatStore"));
        _thread->start();
    }

    ~Worker() {
        {
            std::lock_guard lock(mutex);
            _stopping = true;
            // From here toStore() does nothing, so the writes finished below send no signals to a
            // store that is being destroyed.
            _store = nullptr;
        }
        // Long work (the search index build) gives up at its next step: leaving never waits
        // for it. What is queued is short and is written first.
        interrupted = true;
        _wake.notify_one();
        // The thread must have ended before the members it uses are destroyed. This also lets
        // queued lambdas hold a plain Worker pointer.
        _thread->wait();
    }

    void post(Operation operation) {
        {
            std::lock_guard lock(mutex);
            _operations.push_back(std::move(operation));
        }
        _wake.notify_one();
    }

    int queued() {
        std::lock_guard lock(mutex);
        return int(_operations.size());
    }

    // Queues work and returns a future for its result. The promise is held by a shared_ptr because
    // std::function must be copyable and QPromise can only be moved. The work goes straight to the
    // database, so a read does not see changes still kept after a failed write.
    template <class T> QFuture<T> call(std::function<T(QelChatDatabase&)> work) {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        QFuture<T> future = promise->future();
        post([promise, work = std::move(work)](QelChatDatabase& db) {
            if constexpr (std::is_void_v<T>)
                work(db);
            else
                promise->addResult(work(db));
            promise->finish();
        });
        return future;
    }

    // Runs `work` on the GUI thread with the store, unless the store is gone.
    void toStore(std::function<void(QelChatStore*)> work) {
        // The lock is held across the posting, so ~Worker cannot clear _store between the test and
        // the call. The connection must be queued: a direct one would run the work on this thread
        // with the mutex held. Qt drops calls still waiting when the store is destroyed.
        std::lock_guard lock(mutex);
        if (QelChatStore* store = _store)
            QMetaObject::invokeMethod(
                store, [store, work = std::move(work)] { work(store); }, Qt::QueuedConnection);
    }

    // A change, in order. One that fails is kept, with every change after it, and they are
    // written in order once writing works again; the store says so once per run of failures.
    void write(Change change) {
        post([this, change = std::move(change)](QelChatDatabase& db) {
            // The new change goes behind those that failed earlier. If A failed and B arrives, the
            // list is A, B, and A is tried again before B.
            _unwritten.push_back(change);
            _writeUnwritten(db);
        });
    }

    std::mutex mutex; // guards the queue, pendingTexts and _store
    // By message id: the text that a newer one may still replace. The queued write holds the same
    // object, so dropping an entry here does not drop the write.
    std::unordered_map<qint64, std::shared_ptr<PendingText>> pendingTexts;
    std::atomic<bool> interrupted{false};
    std::atomic<int> retryMs{2000};

private:
    void _run() {
        // Lives on this thread from start to end, since a Qt SQL connection may be used only from
        // the thread that made it.
        QelChatDatabase db(QStringLiteral("QelChatStore-%1").arg(++connectionSerial));
        for (;;) {
            Operation operation;
            {
                std::unique_lock lock(mutex);
                const auto ready = [this] { return _stopping || !_operations.empty(); };
                if (_unwritten.empty())
                    _wake.wait(lock, ready);
                else if (!_wake.wait_for(lock, std::chrono::milliseconds(retryMs.load()), ready)) {
                    // Nothing new: the changes kept are tried again now and then.
                    lock.unlock();
                    // Runs without the mutex, because a text write and toStore() lock it
                    // themselves and it is not recursive.
                    _writeUnwritten(db);
                    continue;
                }
                // The wait has ended with nothing queued, which can only mean _stopping.
                // Operations still queued at that point are run first, one per turn of the loop.
                if (_operations.empty()) {
                    lock.unlock();
                    _writeUnwritten(db); // a last try before the program ends
                    if (!_unwritten.empty())
                        qCWarning(lcDiag).noquote() << "QelChatStore ends with"
                                                    << _unwritten.size() << "changes unwritten";
                    return;
                }
                operation = std::move(_operations.front());
                _operations.pop_front();
            }
            // Runs unlocked, so the store's thread can go on posting while the disk is busy.
            operation(db);
        }
    }

    // Writes the kept changes from the oldest on and stops at the first that fails. A change
    // leaves the list only once it is written or its row is found missing, so later changes never
    // overtake it.
    void _writeUnwritten(QelChatDatabase& db) {
        const bool wasFailing = _failing;
        while (!_unwritten.empty()) {
            if (_unwritten.front()(db)) {
                _unwritten.pop_front();
                continue;
            }
            // Its row is not there, and nothing before it is waiting: it never will be (the
            // message or conversation was deleted meanwhile). Dropped, as nothing would
            // show it.
            if (db.lastWriteMissedRow()) {
                _unwritten.pop_front();
                continue;
            }
            // With _failing already set, further failed tries stay silent, so the user is told
            // once and not at every retry.
            _failing = true;
            if (!wasFailing)
                toStore([](QelChatStore* store) {
                    emit store->writeFailed(qelTr(QStringLiteral("chatStore.writeFailed")));
                });
            return;
        }
        // Reached only with the list empty, so writesRecovered means that nothing is left waiting.
        _failing = false;
        if (wasFailing)
            toStore([](QelChatStore* store) { emit store->writesRecovered(); });
    }

    QelChatStore* _store;
    std::unique_ptr<QThread> _thread;
    std::condition_variable _wake;
    std::deque<Operation> _operations;
    bool _stopping = false;
    // The worker's own: changes not written yet, oldest first.
    std::deque<Change> _unwritten;
    bool _failing = false;
};

// The hash is 64 hex digits, the same for the same id on every run, so an id with characters that
// a file system refuses still gives a usable folder name.
QString QelChatStore::accountFolder(const QString& root, const QString& accountId) {
    const QByteArray hash =
        QCryptographicHash::hash(accountId.toUtf8(), QCryptographicHash::Sha256).toHex();
    return root + QLatin1Char('/') + QString::fromLatin1(hash);
}

QelChatStore::QelChatStore(QString root, QString accountId, QObject* parent)
    : QObject(parent), _worker(std::make_unique<Worker>(this)), _root(std::move(root)),
      _accountId(std::move(accountId)) {}

QelChatStore::~QelChatStore() = default;

QCoro::Task<> QelChatStore::open() {
    // The store may be destroyed while the opening runs; the pointer is tested after the wait,
    // before any member is touched.
    QPointer<QelChatStore> self(this);
    const QString folder = accountFolder(_root, _accountId);
    Worker* worker = _worker.get();
    auto future = worker->call<Opened>([root = _root, folder, worker](QelChatDatabase& db) {
        // The folder that lists the accounts' folders is the user's only too.
        if (!QelChatDatabase::makeOwnerOnlyFolder(root))
            qCWarning(lcDiag).noquote() << "QelChatStore cannot make the history folder";
        QelChatDatabase::OpenHooks hooks;
        hooks.idsKnown = [worker](qint64 conversations, qint64 messages) {
            worker->toStore([conversations, messages](QelChatStore* store) {
                store->_seedIds(conversations, messages);
            });
        };
        hooks.progress = [worker](qint64 done, qint64 total) {
            worker->toStore(
                [done, total](QelChatStore* store) { emit store->preparing(done, total); });
        };
        hooks.interrupted = [worker] { return worker->interrupted.load(); };
        Opened opened;
        opened.problem = db.open(folder, hooks);
        opened.setAside = db.setAsidePath();
        opened.persistent = db.isPersistent();
        opened.searchIndex = db.hasSearchIndex();
        // Asked again after open(), as the file in use now may not be the one whose ids the hook
        // told.
        opened.largestConversationId = db.largestConversationId();
        opened.largestMessageId = db.largestMessageId();
        return opened;
    });
    const Opened opened = co_await future;
    if (!self)
        co_return;
    const QString key = problemKey(opened.problem);
    _problem = key.isEmpty() ? QString() : qelTr(key);
    // The one sentence with a place for an argument: the path of the file set aside.
    if (opened.problem == QelChatDatabase::Problem::corrupt)
        _problem = _problem.arg(QDir::toNativeSeparators(opened.setAside));
    _persistent = opened.persistent;
    _searchIndex = opened.searchIndex;
    _seedIds(opened.largestConversationId, opened.largestMessageId);
    // Set after the other results and before the signal, so a slot of prepared() sees the final
    // state.
    _opened = true;
    emit prepared();
}

void QelChatStore::_seedIds(qint64 largestConversationId, qint64 largestMessageId) {
    // Never back: ids handed out from a file set aside since stay unique in the new one.
    _nextConversationId = qMax(_nextConversationId, largestConversationId + 1);
    // Example: the hook tells 40, so the next id is 41; one message is appended and it becomes 42.
    // If the final answer is 0 from a new file, qMax(42, 1) keeps 42.
    _nextMessageId = qMax(_nextMessageId, largestMessageId + 1);
    if (!std::exchange(_writable, true))
        emit writable();
}

void QelChatStore::setSearchIndexAllowed(bool allowed) {
    _worker->post([allowed](QelChatDatabase& db) { db.setSearchIndexAllowed(allowed); });
}

void QelChatStore::setRetryInterval(int ms) {
    // Read when the worker next begins to wait; a wait already running keeps its old interval.
    _worker->retryMs = ms;
}

void QelChatStore::setPageLimit(qint64 pages) {
    _worker->post([pages](QelChatDatabase& db) { db.setPageLimit(pages); });
}

void QelChatStore::postForTesting(std::function<void()> work) {
    _worker->post([work = std::move(work)](QelChatDatabase&) { work(); });
}

int QelChatStore::queuedOperations() const {
    return _worker->queued();
}

QDateTime QelChatStore::_now() {
    const QDateTime now = _clock ? _clock() : QDateTime::currentDateTimeUtc();
    // Two calls within one millisecond, or a clock set back, still give growing stamps: clock
    // readings of 1000, 1000 and 990 become 1000, 1001 and 1002.
    _lastStamp = qMax(now.toMSecsSinceEpoch(), _lastStamp + 1);
    return QDateTime::fromMSecsSinceEpoch(_lastStamp, Qt::UTC);
}

QCoro::Task<QList<QelConversationSummary>> QelChatStore::conversations() {
    auto future = _worker->call<QList<QelConversationSummary>>(
        [](QelChatDatabase& db) { return db.conversations(); });
    co_return co_await future;
}

QCoro::Task<std::optional<QelStoredConversation>>
QelChatStore::conversation(qint64 id, int lastCount, QelRequestHandle handle) {
    using Read = std::optional<QelStoredConversation>;
    // The handle is tested when the read's turn comes, which may be long after it was queued. The
    // caller cannot tell a cancelled read from a nullopt that the database itself answered.
    auto future = _worker->call<Read>([id, lastCount, handle](QelChatDatabase& db) -> Read {
        if (handle.isCanceled())
            return std::nullopt;
        return db.conversation(id, lastCount);
    });
    Read read = co_await future;
    // Given up while it ran: not this caller's any more.
    co_return handle.isCanceled() ? std::nullopt : std::move(read);
}

QCoro::Task<std::optional<QList<QelStoredMessage>>>
QelChatStore::messagesBefore(qint64 conversationId, qint64 messageId, QelRequestHandle handle) {
    using Read = std::optional<QList<QelStoredMessage>>;
    auto future =
        _worker->call<Read>([conversationId, messageId, handle](QelChatDatabase& db) -> Read {
            if (handle.isCanceled())
                return std::nullopt;
            return db.messagesBefore(conversationId, messageId);
        });
    Read read = co_await future;
    co_return handle.isCanceled() ? std::nullopt : std::move(read);
}

QCoro::Task<std::optional<QList<QelSearchHit>>> QelChatStore::search(QString query, int limit,
                                                                     QelRequestHandle handle) {
    using Hits = std::optional<QList<QelSearchHit>>;
    auto future = _worker->call<Hits>([query, limit, handle](QelChatDatabase& db) -> Hits {
        const auto givenUp = [handle] { return handle.isCanceled(); };
        if (givenUp())
            return std::nullopt;
        // A cancelled search may come back early with part of its hits; the test after it discards
        // them.
        QList<QelSearchHit> hits = db.search(query, limit, givenUp);
        if (givenUp())
            return std::nullopt;
        return hits;
    });
    Hits hits = co_await future;
    co_return handle.isCanceled() ? std::nullopt : std::move(hits);
}

qint64 QelChatStore::createConversation(const QString& title,
                                        const QelOpenAiChatOptions& options) {
    // Until _seedIds() has run the counter starts at 1, an id the file may already hold, so
    // callers wait for writable(). This only logs; the write is queued all the same.
    if (!_writable)
        qCWarning(lcDiag).noquote() << "QelChatStore written before its ids are known";
    const qint64 id = _nextConversationId++;
    const QDateTime at = _now();
    _worker->write([id, title, options, at](QelChatDatabase& db) {
        return db.createConversation(id, title, options, at);
    });
    return id;
}

qint64 QelChatStore::appendMessage(qint64 conversationId, const QelChatMessage& message,
                                   bool complete) {
    if (!_writable)
        qCWarning(lcDiag).noquote() << "QelChatStore written before its ids are known";
    const qint64 id = _nextMessageId++;
    const QDateTime at = _now();
    _worker->write([id, conversationId, message, complete, at](QelChatDatabase& db) {
        return db.appendMessage(id, conversationId, message, complete, at);
    });
    return id;
}

// Keeps at most one replaceable write per message. If "A", "AB" and "ABC" come while the worker is
// busy, the first queues a write and the others change its text, so "ABC" is written once. This
// also holds for a write waiting behind a failed one, as it has not been started.
void QelChatStore::setMessageText(qint64 messageId, const QString& text, bool complete) {
    const QDateTime at = _now();
    auto pending = std::make_shared<Worker::PendingText>();
    {
        std::lock_guard lock(_worker->mutex);
        auto it = _worker->pendingTexts.find(messageId);
        if (it != _worker->pendingTexts.end() && !it->second->taken) {
            it->second->text = text;
            it->second->complete = complete;
            it->second->at = at;
            return;
        }
        pending->text = text;
        pending->complete = complete;
        pending->at = at;
        _worker->pendingTexts[messageId] = pending;
    }
    Worker* worker = _worker.get();
    worker->write([worker, messageId, pending](QelChatDatabase& db) {
        QString text;
        bool complete = false;
        QDateTime at;
        {
            std::lock_guard lock(worker->mutex);
            // Marked and taken out of the map under one lock, so a newer text either gets into
            // this write or queues its own.
            pending->taken = true;
            text = pending->text; // kept: a failed write is tried again with it
            complete = pending->complete;
            at = pending->at;
            auto it = worker->pendingTexts.find(messageId);
            // On a retry the map may already hold a newer text of this message, which must stay;
            // hence the comparison with this write's own object.
            if (it != worker->pendingTexts.end() && it->second == pending)
                worker->pendingTexts.erase(it);
        }
        return db.setMessageText(messageId, text, complete, at);
    });
}

// Called before queuing another change to the message. With a text, setInContext and a second
// text, the second would otherwise slip into the first's place, ahead of setInContext. The text
// already queued is still written.
void QelChatStore::_forgetPendingText(qint64 messageId) {
    // A later text must not jump over the write queued now.
    std::lock_guard lock(_worker->mutex);
    _worker->pendingTexts.erase(messageId);
}

void QelChatStore::setInContext(qint64 messageId, bool inContext) {
    _forgetPendingText(messageId);
    _worker->write([messageId, inContext](QelChatDatabase& db) {
        return db.setInContext(messageId, inContext);
    });
}

void QelChatStore::removeMessage(qint64 messageId) {
    _forgetPendingText(messageId);
    _worker->write([messageId](QelChatDatabase& db) { return db.removeMessage(messageId); });
}

void QelChatStore::setOptions(qint64 conversationId, const QelOpenAiChatOptions& options) {
    _worker->write([conversationId, options](QelChatDatabase& db) {
        return db.setOptions(conversationId, options);
    });
}

void QelChatStore::rename(qint64 conversationId, const QString& title) {
    _worker->write(
        [conversationId, title](QelChatDatabase& db) { return db.rename(conversationId, title); });
}

void QelChatStore::removeConversation(qint64 conversationId) {
    _worker->write(
        [conversationId](QelChatDatabase& db) { return db.setRemoved(conversationId, true); });
}

void QelChatStore::restoreConversation(qint64 conversationId) {
    _worker->write(
        [conversationId](QelChatDatabase& db) { return db.setRemoved(conversationId, false); });
}

void QelChatStore::purgeRemoved() {
    {
        std::lock_guard lock(_worker->mutex);
        // A purge can touch any message, so texts that come later must queue behind it and not
        // change a write ahead of it.
        _worker->pendingTexts.clear();
    }
    _worker->write([](QelChatDatabase& db) { return db.purgeRemoved(); });
}

void QelChatStore::removeAll() {
    {
        std::lock_guard lock(_worker->mutex);
        _worker->pendingTexts.clear();
    }
    _worker->write([](QelChatDatabase& db) { return db.removeAll(); });
}

QCoro::Task<> QelChatStore::flush() {
    // An empty operation: when its turn comes, every write queued before it has been tried. It
    // does not go through write(), so it neither retries nor waits for changes kept after a
    // failure.
    auto future = _worker->call<void>([](QelChatDatabase&) {});
    co_await future;
}
