#pragma once

#include "qel_app_utils/utils/qel_request_handle.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

class QLabel;
class QLineEdit;
class QListView;
class QTimer;
class QelChatStore;
class QelSearchResultModel;

// The search over the account's conversations, at the top of the list: a field, and while it
// holds a query, the hits in place of the list (newest first: title, date and an excerpt with
// the match marked) or a line saying that nothing was found. The store runs each query on its
// worker; the query waits until typing pauses, and only the newest query's hits are shown.
// Keys in the field: Up/Down walk the hits, Enter opens the one chosen (else the first),
// Esc clears the query and gives the list back.
// Object names: "qelHistorySearch", "qelHistorySearchField", "qelHistorySearchResults",
// "qelHistorySearchEmpty", "qelHistorySearchNote".
class QelHistorySearch : public QWidget {
    Q_OBJECT
public:
    explicit QelHistorySearch(QWidget* parent = nullptr);

    // The account's conversations (none: nothing is ever found). Until the store is prepared a
    // query says that the history is not ready, and runs once it is.
    void setStore(QelChatStore* store);
    bool isWaitingForHistory() const;
    // How long typing must pause before the query runs (150 ms); tests shorten it.
    void setDebounce(int ms);

    QLineEdit* field() const { return _field; }
    QListView* results() const { return _results; }
    QLabel* emptyText() const { return _empty; }
    // Shown with the hits of a query too short to search the messages.
    QLabel* noteText() const { return _note; }
    QelSearchResultModel* model() const { return _model; }
    // A query is typed: the hits stand in for the list.
    bool isActive() const { return _active; }
    // Puts the focus in the field with its text chosen.
    void focusField();
    // Empties the field (the list is shown again).
    void clear();

signals:
    void activeChanged(bool active);
    // The hits of the newest query are shown (tests wait for it).
    void resultsShown();
    // The user chose a hit: the message (0: the conversation as a whole) and the query.
    void openRequested(qint64 conversationId, qint64 messageId, const QString& query);
    // Esc: the search is done with; the list takes the focus.
    void dismissed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _onTextChanged(const QString& text);
    QCoro::Task<> _run(QString query);
    void _move(int step);
    void _open(int row);
    void _setActive(bool active);

    QPointer<QelChatStore> _store;
    QLineEdit* _field;
    QListView* _results;
    QLabel* _empty;
    QLabel* _note;
    QelSearchResultModel* _model;
    QTimer* _debounce;
    // The search running, given up as soon as the query changes.
    QelRequestHandle _searching;
    bool _active = false;
    QString _shownQuery;
};
