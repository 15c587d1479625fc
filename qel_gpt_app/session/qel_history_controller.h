#pragma once

#include <QObject>
#include <QPointer>

class QTimer;
class QelChatSession;
class QelChatStore;
class QelConversationListModel;

// The edits of the account's history as a whole: renaming, deleting with a time to undo it, and
// clearing everything. It keeps the store, the list and the conversation shown in step, so that
// no screen writes to the store itself. Without widgets: the screen shows what it offers.
//
// One deletion waits for its undo at a time: deleting another, or the undo time running out,
// makes the one before final (purged from the store, the list and the disk).
class QelHistoryController : public QObject {
    Q_OBJECT
public:
    QelHistoryController(QelChatSession* session, QelConversationListModel* list,
                         QObject* parent = nullptr);
    ~QelHistoryController() override; // a deletion waiting for its undo is final

    // Edits are ignored until the store is there (its list is loaded).
    void setStore(QelChatStore* store) { _store = store; }
    // How long a deletion can be undone (5 s).
    void setUndoDelay(int ms) { _undoDelay = ms; }

    void rename(qint64 id, const QString& title);
    // Hidden at once (also when it is the conversation shown or being opened), removed for
    // good once the undo time is over.
    void remove(qint64 id);
    // Brings the deletion waiting back; nothing when it is final already.
    void undo();
    // Makes the deletion waiting final now.
    void finish();
    // Forgets every conversation of the account; the answer coming in stops first.
    void clear();
    qint64 pendingDeletion() const { return _pending; }

signals:
    // A deletion that can be undone until undoEnded().
    void undoOffered(qint64 id);
    void undoEnded();
    // The conversation shown went with a deletion: a new one took its place.
    void shownConversationRemoved();

private:
    QPointer<QelChatSession> _session;
    QelConversationListModel* _list;
    QPointer<QelChatStore> _store;
    QTimer* _undoTimer;
    int _undoDelay = 5000;
    qint64 _pending = 0;
};
