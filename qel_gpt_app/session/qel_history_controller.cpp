/*
 * Deletes in two steps: remove() takes the conversation out of the store and hides its row, and
 * finish() later drops the row and purges the store. Between them _pending holds the id, 0 when no
 * deletion waits. The timer, remove() and outside callers can all reach finish(), which does
 * nothing more once _pending is 0.
 */
#include "qel_gpt_app/session/qel_history_controller.h"

#include "qel_gpt_app/history/qel_chat_store.h"
#include "qel_gpt_app/models/qel_conversation_list_model.h"
#include "qel_gpt_app/session/qel_chat_session.h"

#include <QTimer>

#include <utility>

QelHistoryController::QelHistoryController(QelChatSession* session, QelConversationListModel* list,
                                           QObject* parent)
    : QObject(parent), _session(session), _list(list), _undoTimer(new QTimer(this)) {
    _undoTimer->setSingleShot(true);
    connect(_undoTimer, &QTimer::timeout, this, &QelHistoryController::finish);
}

// Only the store is settled here; the list is not touched and no signal goes out.
QelHistoryController::~QelHistoryController() {
    if (_pending && _store)
        _store->purgeRemoved();
}

void QelHistoryController::rename(qint64 id, const QString& title) {
    if (_store)
        _store->rename(id, title);
    if (_session && id == _session->conversationId())
        _session->setTitle(title);
}

void QelHistoryController::remove(qint64 id) {
    if (!_store || !id)
        return;
    // Must run before _pending is overwritten: with 7 waiting and 9 removed, 7 is purged first,
    // then 9 waits with the full delay.
    finish();
    _pending = id;
    _store->removeConversation(id);
    _list->setHidden(id, true);
    // Also when it is still being read: it must not be shown, typed into and purged after.
    if (_session && _session->conversationRemoved(id))
        emit shownConversationRemoved();
    _undoTimer->start(_undoDelay);
    emit undoOffered(id);
}

void QelHistoryController::undo() {
    if (!_pending || !_store)
        return;
    _undoTimer->stop();
    const qint64 id = std::exchange(_pending, 0);
    _store->restoreConversation(id);
    _list->setHidden(id, false);
    emit undoEnded();
}

void QelHistoryController::finish() {
    _undoTimer->stop();
    if (!_pending)
        return;
    _list->remove(std::exchange(_pending, 0));
    if (_store)
        _store->purgeRemoved();
    emit undoEnded();
}

void QelHistoryController::clear() {
    if (!_store)
        return;
    _undoTimer->stop();
    // undoEnded() answers an earlier undoOffered(), so it is sent only if a deletion was waiting.
    const bool offered = std::exchange(_pending, 0) != 0;
    // The answer coming in ends first: its last write and its touch of the list come before
    // the history is cleared, not after.
    if (_session)
        _session->newConversation();
    _store->removeAll();
    _list->clear();
    if (offered)
        emit undoEnded();
}
