/*
 * Whether the pane shows comes from two flags, folded and opened while folded, which _update turns
 * into the visibility of the pane and its button. Opening and closing go through the button's
 * checked state, whose toggled handler sets the second flag. A store given later feeds its
 * progress to the list.
 */
#include "qel_gpt_app/screens/chat_screen/qel_history_pane.h"

#include "qel_gpt_app/history/qel_chat_store.h"
#include "qel_gpt_app/widgets/qel_conversation_list.h"
#include "qel_gpt_app/widgets/qel_history_search.h"

#include <QListView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kPreparingShownAfter = 250; // ms
} // namespace

QelHistoryPane::QelHistoryPane(QelConversationListModel* model, QToolButton* toggle,
                               QWidget* parent)
    : QWidget(parent), _toggle(toggle) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _list = new QelConversationList(model);
    _search = new QelHistorySearch;
    _list->setSearch(_search);
    layout->addWidget(_list);
    setFixedWidth(paneWidth);
    connect(_toggle, &QToolButton::toggled, this, [this](bool open) {
        _openWhileFolded = open;
        _update();
        if (open)
            _list->view()->setFocus();
    });
}

void QelHistoryPane::fitTo(int pageWidth) {
    const bool folded = pageWidth < foldWidth;
    if (folded != _folded) {
        _folded = folded;
        _openWhileFolded = false;
        // With the signal blocked the toggled handler stays out of it: the flag is cleared by hand
        // above and _update runs once below.
        const QSignalBlocker quiet(_toggle);
        _toggle->setChecked(false);
    }
    _update();
}

void QelHistoryPane::_update() {
    _toggle->setVisible(_folded);
    setVisible(!_folded || _openWhileFolded);
}

void QelHistoryPane::focusSearch() {
    if (_folded && !_openWhileFolded)
        _toggle->setChecked(true);
    // Comes last, because the toggled handler has just given the focus to the list.
    _search->focusField();
}

void QelHistoryPane::closeIfFolded() {
    if (_folded && _openWhileFolded)
        _toggle->setChecked(false);
}

void QelHistoryPane::setStore(QelChatStore* store) {
    _store = store;
    _search->setStore(store);
    if (!store)
        return;
    connect(store, &QelChatStore::preparing, _list,
            [this](qint64 done, qint64 total) { _list->setPreparing(true, done, total); });
    connect(store, &QelChatStore::prepared, _list, [this] { _list->setPreparing(false); });
    // An ordinary start is over before anyone could read the line: no flash of it.
    QTimer::singleShot(kPreparingShownAfter, _list, [this] {
        // The store may have been replaced or destroyed during the delay, so the current one is
        // asked.
        if (_store && !_store->isPrepared())
            _list->setPreparing(true);
    });
}
