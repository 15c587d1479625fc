#pragma once

#include <QWidget>

class QLabel;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;
class QelConversationListModel;
class QelHistorySearch;

// The conversations beside the chat: "Новый диалог", then the list (one view over the model,
// rows drawn by a delegate, so a thousand conversations cost no widgets). Keys: Up/Down move,
// Enter opens, F2 renames in place, Delete deletes; the context menu offers the same and the
// export. It only reports what the user chose; the chat screen acts on it.
// Object names: "qelConversationPanel", "qelNewConversation", "qelConversationList",
// "qelHistoryPreparing".
class QelConversationList : public QWidget {
    Q_OBJECT
public:
    explicit QelConversationList(QelConversationListModel* model, QWidget* parent = nullptr);

    QListView* view() const { return _view; }
    QPushButton* newButton() const { return _new; }
    QelConversationListModel* model() const { return _model; }
    // Marks the conversation shown (0: none, a new one).
    void setCurrentConversation(qint64 id);
    qint64 currentConversation() const;
    // Starts editing the title of the conversation in place.
    void renameConversation(qint64 id);
    // The context menu of a conversation, as the right button opens it (tests look at it).
    QMenu* contextMenuFor(qint64 id);
    // The search field goes above the list; while it holds a query its hits stand in for the
    // list, and Esc there gives the focus back to the list.
    void setSearch(QelHistorySearch* search);
    QelHistorySearch* search() const { return _search; }
    // While the history is being prepared (opened, migrated, indexed) a line says so above the
    // list, with how far it is when that is known (total > 0).
    void setPreparing(bool preparing, qint64 done = 0, qint64 total = 0);
    bool isPreparing() const;
    QProgressBar* preparingProgress() const { return _progress; }

signals:
    void newRequested();
    void openRequested(qint64 id);
    void deleteRequested(qint64 id);
    void exportRequested(qint64 id);
    void copyRequested(qint64 id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qint64 _idAt(const QModelIndex& index) const;

    QelConversationListModel* _model;
    QPushButton* _new;
    QListView* _view;
    QelHistorySearch* _search = nullptr;
    QWidget* _preparing;
    QLabel* _preparingText;
    QProgressBar* _progress;
    qint64 _shown = 0;
};
