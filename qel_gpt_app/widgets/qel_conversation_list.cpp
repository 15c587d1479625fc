/*
 * Shows conversations from a model in one list view and turns clicks, keys and menu choices into
 * signals that carry a conversation id. A delegate paints headings and rows and dresses the title
 * editor, while the panel maps rows to ids and back through the model. The id 0 means "no
 * conversation" throughout, so each handler tests it before emitting. The conversation on show is
 * remembered apart from the view's current row, since the arrow keys move the row without opening
 * anything. A preparing line and a search widget share the column with the list.
 */
#include "qel_gpt_app/widgets/qel_conversation_list.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_app/models/qel_conversation_list_model.h"
#include "qel_gpt_app/widgets/qel_history_search.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// One height for headings and rows: the view then lays out a thousand rows without asking
// each for its size.
constexpr int kHeadingHeight = 38;
// Must equal kHeadingHeight: the view is told that its items have uniform sizes and may apply the
// size of one row to the others.
constexpr int kRowHeight = 38;

// Headings in small secondary text, conversations as one elided line on a rounded tint
// when chosen.
class ConversationDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The width is taken from the option, so only the height is decided here; both kinds of row
    // must give the same one.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool heading = index.data(QelConversationListModel::IsHeadingRole).toBool();
        return QSize(option.rect.width(), heading ? kHeadingHeight : kRowHeight);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QelColorScheme& c = QelTheme::colors();
        const bool heading = index.data(QelConversationListModel::IsHeadingRole).toBool();
        const QString text = index.data(Qt::DisplayRole).toString();
        // One painter serves row after row, so the font, pen and brush set here are undone by
        // restore() at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // updateEditorGeometry() uses the same insets, so a title being edited covers exactly the
        // tinted area. Change both together.
        QRect area = option.rect.adjusted(6, 2, -6, -2);
        if (heading) {
            painter->setFont(QelTheme::font(QelTextStyle::labelMedium));
            painter->setPen(c.secondary);
            painter->drawText(area.adjusted(8, 0, 0, -4), Qt::AlignLeft | Qt::AlignBottom, text);
        } else {
            // A row can be selected and hovered at once; the selected colour wins then, for the
            // tint as well as for the text.
            const bool selected = option.state & QStyle::State_Selected;
            const bool hovered = option.state & QStyle::State_MouseOver;
            if (selected || hovered) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(selected ? c.secondaryContainer : c.surfaceContainerHigh);
                painter->drawRoundedRect(area, 8, 8);
            }
            if (option.state & QStyle::State_HasFocus) {
                painter->setPen(QPen(c.primary, 1));
                painter->setBrush(Qt::NoBrush);
                // A pen one pixel wide is centred on its path. Moving the path in by half a pixel
                // keeps the outline within the area and on whole pixels.
                painter->drawRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            }
            painter->setFont(QelTheme::font(QelTextStyle::bodyMedium));
            painter->setPen(selected ? c.onSecondaryContainer : c.onSurface);
            // In a row 260 wide the area is 248 and the text gets 230; a longer title is cut with
            // an ellipsis at that width.
            const QRect textArea = area.adjusted(10, 0, -8, 0);
            painter->drawText(
                textArea, Qt::AlignLeft | Qt::AlignVCenter,
                painter->fontMetrics().elidedText(text, Qt::ElideRight, textArea.width()));
        }
        painter->restore();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // The base class chooses the editor for the value and ties it to the model; only its
        // object name and accessible name are added here.
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        editor->setObjectName(QStringLiteral("qelConversationTitleEditor"));
        editor->setAccessibleName(qelTr(QStringLiteral("history.titleEditor")));
        return editor;
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex&) const override {
        editor->setGeometry(option.rect.adjusted(6, 2, -6, -2));
    }
};

} // namespace

// The model is needed from the start, for the view and the reset connection. It is kept as a plain
// pointer and not taken over, so it has to outlive this panel.
QelConversationList::QelConversationList(QelConversationListModel* model, QWidget* parent)
    : QWidget(parent), _model(model) {
    setObjectName(QStringLiteral("qelConversationPanel"));
    const QelColorScheme& c = QelTheme::colors();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 4, 8);
    column->setSpacing(8);

    _new = new QPushButton(qelTr(QStringLiteral("history.new")));
    _new->setObjectName(QStringLiteral("qelNewConversation"));
    _new->setIcon(QelIcons::icon(QStringLiteral("add"), 20, c.primary));
    _new->setAccessibleName(_new->text());
    _new->setToolTip(_new->text() + QStringLiteral(" (Ctrl+N)"));
    _new->setCursor(Qt::PointingHandCursor);
    connect(_new, &QPushButton::clicked, this, &QelConversationList::newRequested);
    column->addWidget(_new);

    _preparing = new QWidget;
    _preparing->setObjectName(QStringLiteral("qelHistoryPreparing"));
    auto* preparing = new QVBoxLayout(_preparing);
    preparing->setContentsMargins(8, 0, 8, 0);
    _preparingText = new QLabel(qelTr(QStringLiteral("chatStore.preparing")));
    _preparingText->setWordWrap(true);
    _preparingText->setStyleSheet(
        QStringLiteral("color: %1;").arg(QelTheme::css(c.onSurfaceVariant)));
    _progress = new QProgressBar;
    _progress->setAccessibleName(_preparingText->text());
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    _progress->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 2px; "
                                            "background: %1; }"
                                            "QProgressBar::chunk { border-radius: 2px; "
                                            "background: %2; }")
                                 .arg(QelTheme::css(c.surfaceVariant), QelTheme::css(c.primary)));
    preparing->addWidget(_preparingText);
    preparing->addWidget(_progress);
    // Hidden until setPreparing() asks for it; isPreparing() reads this same flag.
    _preparing->hide();
    column->addWidget(_preparing);

    _view = new QListView;
    _view->setObjectName(QStringLiteral("qelConversationList"));
    _view->setAccessibleName(qelTr(QStringLiteral("history.list")));
    _view->setModel(_model);
    // A view does not take ownership of its delegate, so the view is passed as its parent to have
    // it deleted along.
    _view->setItemDelegate(new ConversationDelegate(_view));
    _view->setFrameShape(QFrame::NoFrame);
    _view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Lets the view measure one item in place of all of them, which holds only while headings and
    // rows are equally high.
    _view->setUniformItemSizes(true);
    // Editing starts with the platform's edit key or through renameConversation(). A double click
    // does not start it, as clicks open conversations.
    _view->setEditTriggers(QAbstractItemView::EditKeyPressed);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _view->setMouseTracking(true);
    _view->setContextMenuPolicy(Qt::CustomContextMenu);
    _view->viewport()->setAutoFillBackground(false);
    _view->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // The filter sees keys and the menu key before the view does, which is what lets eventFilter()
    // replace the view's own handling.
    _view->installEventFilter(this);
    connect(_view, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (const qint64 id = _idAt(index))
            emit openRequested(id);
    });
    connect(_view, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
        // The point is in viewport coordinates, as indexAt() expects. Below the last row the index
        // is invalid, the id becomes 0 and no menu opens.
        const qint64 id = _idAt(_view->indexAt(at));
        if (!id)
            return;
        QMenu* menu = contextMenuFor(id);
        menu->popup(_view->viewport()->mapToGlobal(at));
    });
    // A rebuilt model loses the current row: the conversation shown is marked again.
    connect(_model, &QAbstractItemModel::modelReset, this,
            [this] { setCurrentConversation(_shown); });
    column->addWidget(_view, 1);
}

qint64 QelConversationList::_idAt(const QModelIndex& index) const {
    // 0 stands for "no conversation" and covers an invalid index, so callers can pass on whatever
    // the view gave them.
    return index.isValid() ? index.data(QelConversationListModel::IdRole).toLongLong() : 0;
}

void QelConversationList::setCurrentConversation(qint64 id) {
    // Stored before the lookup, so an id the model does not have yet is marked by the next model
    // reset.
    _shown = id;
    const int row = _model->rowOf(id);
    if (row < 0) {
        // clear() drops the current index along with the selection, so currentConversation() gives
        // 0 afterwards.
        _view->selectionModel()->clear();
        return;
    }
    const QModelIndex index = _model->index(row);
    // Moves the current row and the selection together. openRequested is not emitted, as it comes
    // only from clicks, keys and the menu; the caller can mark a conversation without opening it
    // again.
    _view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

qint64 QelConversationList::currentConversation() const {
    // Reads the view's current row, not _shown: after an arrow key the two differ, and Enter or
    // Delete has to act on the row the user sees marked.
    return _idAt(_view->currentIndex());
}

// An id without a row is ignored. The current row moves to the conversation but _shown stays, so a
// model reset marks the conversation on show again.
void QelConversationList::renameConversation(qint64 id) {
    const int row = _model->rowOf(id);
    if (row < 0)
        return;
    const QModelIndex index = _model->index(row);
    _view->setCurrentIndex(index);
    // A direct call to edit() does not depend on the edit triggers, only on the model letting the
    // item be edited.
    _view->edit(index);
}

void QelConversationList::setPreparing(bool preparing, qint64 done, qint64 total) {
    _preparing->setVisible(preparing);
    // Per mille: a bar's range is an int, a history's messages may not be.
    if (total > 0) {
        _progress->setRange(0, 1000);
        // Multiplied before dividing, as done / total alone would be 0 until the end. 3000 of
        // 12000 gives 250; a count past the total is held at 1000.
        _progress->setValue(int(std::clamp<qint64>(done * 1000 / total, 0, 1000)));
    } else {
        _progress->setRange(0, 0); // busy: how long it takes is not known
    }
}

bool QelConversationList::isPreparing() const {
    // Asks for the hidden flag, not for visibility, so the answer is right even while the panel or
    // its window is not on screen.
    return !_preparing->isHidden();
}

// Needs a search widget that is not null and is meant to be called once. Inserting it into the
// layout makes this panel its parent.
void QelConversationList::setSearch(QelHistorySearch* search) {
    _search = search;
    auto* column = static_cast<QVBoxLayout*>(layout());
    // Inserting at the view's own index pushes the view down by one, so the search ends up
    // directly above it.
    column->insertWidget(column->indexOf(_view), search);
    connect(search, &QelHistorySearch::activeChanged, this, [this, column](bool active) {
        _view->setVisible(!active);
        // With the list hidden, the stretch goes to the search so that its hits fill the column;
        // without a query it shrinks back to its field.
        column->setStretchFactor(_search, active ? 1 : 0);
    });
    connect(search, &QelHistorySearch::dismissed, this, [this] { _view->setFocus(); });
}

// Builds a new menu on each call. It belongs to the panel and deletes itself when closed, so
// callers should not keep the pointer after that.
QMenu* QelConversationList::contextMenuFor(qint64 id) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("qelConversationMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The key serves both as the catalogue key of the label and as the action's object name. The
    // lambda captures by reference, which is fine as it is used only within this call; the
    // handlers are copied into their connections.
    auto add = [&](const char* key, const QKeySequence& keys, auto&& handler) {
        QAction* action = menu->addAction(qelTr(QString::fromLatin1(key)));
        action->setObjectName(QString::fromLatin1(key));
        if (!keys.isEmpty())
            action->setShortcut(keys);
        connect(action, &QAction::triggered, this, handler);
    };
    // The handlers hold the id by value, so an action applies to the conversation the menu was
    // opened for even if the current row has moved since.
    add("history.open", QKeySequence(Qt::Key_Return), [this, id] { emit openRequested(id); });
    add("history.rename", QKeySequence(Qt::Key_F2), [this, id] { renameConversation(id); });
    add("history.export", QKeySequence(Qt::CTRL | Qt::Key_S),
        [this, id] { emit exportRequested(id); });
    add("history.copyAll", QKeySequence(), [this, id] { emit copyRequested(id); });
    menu->addSeparator();
    add("history.delete", QKeySequence(Qt::Key_Delete), [this, id] { emit deleteRequested(id); });
    return menu;
}

bool QelConversationList::eventFilter(QObject* watched, QEvent* event) {
    // The menu key opens the menu of the conversation chosen, beside it.
    if (watched == _view && event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        if (const qint64 id = currentConversation()) {
            // visualRect() is in viewport coordinates, hence the mapping through the viewport; the
            // menu opens at the lower left corner of the row.
            const QRect row = _view->visualRect(_view->currentIndex());
            contextMenuFor(id)->popup(_view->viewport()->mapToGlobal(row.bottomLeft()));
        }
        // Taken even when no conversation is chosen. Passed on, the event would make the view emit
        // customContextMenuRequested as well.
        return true;
    }
    // Keys reach the view itself only while no title is being edited (the editor has them).
    if (watched == _view && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // With id 0, or with a modifier held, the key goes on to the view, which keeps its own
        // handling of it.
        const qint64 id = currentConversation();
        if (id && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers() == Qt::NoModifier) {
            emit openRequested(id);
            return true;
        }
        if (id && key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            emit deleteRequested(id);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
