#pragma once

#include <QPointer>
#include <QWidget>

class QToolButton;
class QelChatStore;
class QelConversationList;
class QelConversationListModel;
class QelHistorySearch;

// The account's conversations beside the messages: the list, with the search over every
// conversation above it, at a fixed width. On a page narrower than foldWidth it folds away
// behind a button of the title bar, which opens it over the page until a conversation is
// chosen. While the store prepares the history (a migration, the search index), the list says
// so once that takes longer than a moment.
class QelHistoryPane : public QWidget {
    Q_OBJECT
public:
    static constexpr int paneWidth = 260;
    static constexpr int foldWidth = 760;

    // toggle: the title bar's button that opens the folded pane; it outlives the pane.
    QelHistoryPane(QelConversationListModel* model, QToolButton* toggle,
                   QWidget* parent = nullptr);

    QelConversationList* list() const { return _list; }
    QelHistorySearch* search() const { return _search; }
    bool isFolded() const { return _folded; }

    // The page's width decides whether the pane folds.
    void fitTo(int pageWidth);
    // The search field, the pane opened first when it is folded.
    void focusSearch();
    // A conversation was chosen: the pane opened while folded folds away again.
    void closeIfFolded();
    // Searched from now on; until it is prepared, the list says that the history is coming.
    void setStore(QelChatStore* store);

private:
    void _update();

    QelConversationList* _list;
    QelHistorySearch* _search;
    QToolButton* _toggle;
    QPointer<QelChatStore> _store;
    bool _folded = false;
    bool _openWhileFolded = false;
};
