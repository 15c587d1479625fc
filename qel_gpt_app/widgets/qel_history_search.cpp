/*
 * Searches the stored history as the user types and lists the hits with marked excerpts. A change
 * of the text cancels the running search and restarts a timer; when that fires, the coroutine
 * _run() asks the store and fills the model, and opening a hit emits its ids with the query that
 * found it. _active says whether the field holds a query and gates what may be shown. Results
 * arrive later than the typing, so _run() checks after its wait that they are still wanted.
 */
#include "qel_gpt_app/widgets/qel_history_search.h"

#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_app/history/qel_chat_store.h"
#include "qel_gpt_app/history/qel_search_text.h"
#include "qel_gpt_app/models/qel_search_result_model.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Fixed for each hit, whatever the length of its excerpt; the text has to fit into it, as paint()
// clips the rest.
constexpr int kRowHeight = 70;
constexpr int kExcerptLines = 2;
// The most hits asked of the store for one query.
constexpr int kResultLimit = 50;

// A hit: the title with its date at the right, under it the excerpt in up to two lines with
// the matches bold on a tint.
class HitDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), kRowHeight);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QelColorScheme& c = QelTheme::colors();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect area = option.rect.adjusted(6, 2, -6, -2);
        const bool selected = option.state & QStyle::State_Selected;
        if (selected || (option.state & QStyle::State_MouseOver)) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(selected ? c.secondaryContainer : c.surfaceContainerHigh);
            painter->drawRoundedRect(area, 8, 8);
        }
        const QRect inner = area.adjusted(10, 4, -8, -4);

        // The stored time is turned into local time before the date is taken, as near midnight the
        // two can fall on different days.
        const QString date =
            QLocale(QLocale::Russian)
                .toString(
                    index.data(QelSearchResultModel::AtRole).toDateTime().toLocalTime().date(),
                    QLocale::ShortFormat);
        painter->setFont(QelTheme::font(QelTextStyle::labelSmall));
        painter->setPen(c.onSurfaceVariant);
        // Measured while the painter still has the small font of the date; the title's font is set
        // only afterwards.
        const int dateWidth = painter->fontMetrics().horizontalAdvance(date);
        const int titleHeight = QFontMetrics(QelTheme::font(QelTextStyle::titleSmall)).height();
        const QRect titleRow(inner.left(), inner.top(), inner.width(), titleHeight);
        painter->drawText(titleRow, Qt::AlignRight | Qt::AlignVCenter, date);

        painter->setFont(QelTheme::font(QelTextStyle::titleSmall));
        painter->setPen(selected ? c.onSecondaryContainer : c.onSurface);
        // Leaves room for the date and a gap of 8. With 240 inside and a date 60 wide the title
        // gets 172 and is elided there.
        const QRect titleArea = titleRow.adjusted(0, 0, -dateWidth - 8, 0);
        painter->drawText(titleArea, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(index.data().toString(),
                                                            Qt::ElideRight, titleArea.width()));

        // The excerpt, its matches marked.
        const QFont font = QelTheme::font(QelTextStyle::bodySmall);
        // A text layout, not drawText(), because the matches need formats of their own within one
        // wrapped text.
        QTextLayout layout(index.data(QelSearchResultModel::ExcerptRole).toString(), font);
        QList<QTextLayout::FormatRange> marks;
        for (const QVariant& match : index.data(QelSearchResultModel::MatchesRole).toList()) {
            // Each match comes as a QPoint used as a pair: x is the start in the excerpt, y the
            // length.
            const QPoint range = match.toPoint();
            QTextLayout::FormatRange mark;
            mark.start = range.x();
            mark.length = range.y();
            mark.format.setFontWeight(QFont::Bold);
            mark.format.setBackground(c.tertiaryContainer);
            mark.format.setForeground(c.onTertiaryContainer);
            marks.append(mark);
        }
        layout.setFormats(marks);
        QTextOption wrap;
        // Breaks within a word when the word alone is wider than the row, such as a long path.
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(wrap);
        // Lines may be created only between beginLayout() and endLayout().
        layout.beginLayout();
        qreal y = 0;
        // Stops after two lines, or sooner when the text runs out; whatever follows is not laid
        // out and so not drawn.
        for (int line = 0; line < kExcerptLines; ++line) {
            QTextLine next = layout.createLine();
            if (!next.isValid())
                break;
            // The line takes in its text once it has a width, so its height is read only after
            // this.
            next.setLineWidth(inner.width());
            next.setPosition(QPointF(0, y));
            y += next.height();
        }
        layout.endLayout();
        // Colours the text outside the matches; the marks bring their own foreground.
        painter->setPen(c.onSurfaceVariant);
        // Keeps the second line within the row when the fonts are too tall for the fixed height.
        painter->setClipRect(inner);
        layout.draw(painter, QPointF(inner.left(), inner.top() + titleHeight + 2));
        painter->restore();
    }
};

} // namespace

QelHistorySearch::QelHistorySearch(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qelHistorySearch"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("qelHistorySearchField"));
    _field->setAccessibleName(qelTr(QStringLiteral("search.field")));
    _field->setPlaceholderText(qelTr(QStringLiteral("search.placeholder")));
    _field->setToolTip(_field->accessibleName() + QStringLiteral(" (Ctrl+K)"));
    // The field and the list share one filter, so Enter and Escape work the same from either.
    _field->installEventFilter(this);
    connect(_field, &QLineEdit::textChanged, this, &QelHistorySearch::_onTextChanged);
    column->addWidget(_field);

    // Under three characters the messages are not searched: said, not left to be guessed.
    _note = new QLabel(qelTr(QStringLiteral("search.titlesOnly")));
    _note->setObjectName(QStringLiteral("qelHistorySearchNote"));
    _note->setWordWrap(true);
    _note->setStyleSheet(
        QStringLiteral("color: %1;").arg(QelTheme::css(QelTheme::colors().onSurfaceVariant)));
    _note->hide();
    column->addWidget(_note);

    _model = new QelSearchResultModel(this);
    _results = new QListView;
    _results->setObjectName(QStringLiteral("qelHistorySearchResults"));
    _results->setAccessibleName(qelTr(QStringLiteral("search.results")));
    _results->setModel(_model);
    // The view does not own its delegate; having the view as parent gets it deleted along.
    _results->setItemDelegate(new HitDelegate(_results));
    _results->setFrameShape(QFrame::NoFrame);
    _results->setSelectionMode(QAbstractItemView::SingleSelection);
    _results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _results->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _results->setMouseTracking(true);
    _results->viewport()->setAutoFillBackground(false);
    _results->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    _results->installEventFilter(this);
    connect(_results, &QListView::clicked, this,
            [this](const QModelIndex& index) { _open(index.row()); });
    // The list and the "nothing found" label both start hidden and have the same stretch; _run()
    // shows one of them at a time in the remaining space.
    _results->hide();
    column->addWidget(_results, 1);

    _empty = new QLabel(qelTr(QStringLiteral("search.nothingFound")));
    _empty->setObjectName(QStringLiteral("qelHistorySearchEmpty"));
    _empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _empty->setWordWrap(true);
    _empty->setStyleSheet(
        QStringLiteral("color: %1;").arg(QelTheme::css(QelTheme::colors().onSurfaceVariant)));
    _empty->hide();
    column->addWidget(_empty, 1);

    // Runs the search once typing pauses. As each change restarts it, keys at 0, 100 and 200 ms
    // lead to one search at 350 ms.
    _debounce = new QTimer(this);
    _debounce->setSingleShot(true);
    _debounce->setInterval(150);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(_debounce, &QTimer::timeout, this, [this] { _run(_field->text()); });
}

void QelHistorySearch::setDebounce(int ms) {
    _debounce->setInterval(ms);
}

void QelHistorySearch::focusField() {
    _field->setFocus(Qt::ShortcutFocusReason);
    _field->selectAll();
}

// Works through textChanged, so _onTextChanged() does the actual reset; with an empty field
// nothing happens.
void QelHistorySearch::clear() {
    _field->clear();
}

// Emits only on a real change, so further typing within a query does not announce it again. Going
// inactive hides everything below the field; going active shows nothing yet, as only _run() knows
// what there is to show.
void QelHistorySearch::_setActive(bool active) {
    if (active == _active)
        return;
    _active = active;
    if (!active) {
        _results->hide();
        _empty->hide();
        _note->hide();
    }
    emit activeChanged(active);
}

void QelHistorySearch::_onTextChanged(const QString& text) {
    // The hits of the query typed before are stale now, found or not.
    _searching.cancel();
    if (text.trimmed().isEmpty()) {
        // Stops a search that is still waiting for its pause, as there is no query left to run.
        _debounce->stop();
        _shownQuery.clear();
        _model->clear();
        _setActive(false);
        return;
    }
    // The old hits stay on show until the new ones replace them, so the list does not flicker at
    // each key.
    _setActive(true);
    _debounce->start();
}

void QelHistorySearch::setStore(QelChatStore* store) {
    // Drops the connection to the former store, so its prepared signal can no longer start a
    // search here.
    if (_store)
        _store->disconnect(this);
    // May be null: _run() then finds nothing, and isWaitingForHistory() is false.
    _store = store;
    if (!_store)
        return;
    // A query typed while the history was being prepared runs once it is ready.
    connect(_store, &QelChatStore::prepared, this, [this] {
        if (_active)
            _run(_field->text());
    });
}

bool QelHistorySearch::isWaitingForHistory() const {
    return _store && !_store->isPrepared();
}

// Takes the query by value, because the coroutine outlives the call that started it and a
// reference could dangle across the wait.
QCoro::Task<> QelHistorySearch::_run(QString query) {
    // Begins as an empty list, not nullopt, so that without a store the code below reports nothing
    // found instead of giving up.
    std::optional<QList<QelSearchHit>> hits = QList<QelSearchHit>();
    if (isWaitingForHistory()) {
        // Not "nothing found": the history is not there to be searched yet.
        _model->clear();
        _results->hide();
        _note->hide();
        // The same label serves two messages, so each path sets its text before showing it.
        _empty->setText(qelTr(QStringLiteral("search.notReady")));
        _empty->show();
        emit resultsShown();
        co_return;
    }
    if (_store) {
        // The earlier search is given up and this one gets a handle of its own, so a later
        // cancel() reaches the search now running.
        _searching.cancel();
        _searching = QelRequestHandle();
        // The widget may be destroyed during the wait; no member may be touched after it until
        // this pointer has been checked.
        QPointer<QelHistorySearch> self(this);
        hits = co_await _store->search(query, kResultLimit, _searching);
        // Given up (nullopt): the field changed since.
        if (!self || !hits)
            co_return;
    }
    // The field may have been emptied in the meantime; showing hits now would bring back what
    // _setActive() has hidden.
    if (!_active)
        co_return;
    // Remembers the query these hits belong to. The field may already hold newer text when one of
    // them is opened.
    _shownQuery = query;
    _model->setHits(std::move(*hits));
    const bool found = _model->rowCount() > 0;
    _results->setVisible(found);
    _empty->setText(qelTr(QStringLiteral("search.nothingFound")));
    _empty->setVisible(!found);
    // Counts the characters of the normalized query, not of the raw text, so the note follows the
    // form that is searched for. It can appear together with hits.
    _note->setVisible(QelSearchText::characterCount(QelSearchText::normalizedQuery(query)) <
                      QelSearchText::shortestMessageQuery);
    emit resultsShown();
}

// Stops at the ends instead of going round. With 5 hits and none current, Down picks row 0 and Up
// picks row 4; another Down at row 4 stays there. The focus does not move, so typing can go on.
void QelHistorySearch::_move(int step) {
    const int count = _model->rowCount();
    if (!count || _results->isHidden())
        return;
    const int current = _results->currentIndex().isValid() ? _results->currentIndex().row() : -1;
    const int row =
        current < 0 ? (step > 0 ? 0 : count - 1) : qBound(0, current + step, count - 1);
    _results->setCurrentIndex(_model->index(row));
}

void QelHistorySearch::_open(int row) {
    // Also covers Enter pressed before there are hits to see: with the list hidden or empty,
    // nothing opens.
    if (row < 0 || row >= _model->rowCount() || _results->isHidden())
        return;
    const QelSearchHit& hit = _model->hits()[row];
    _results->setCurrentIndex(_model->index(row));
    emit openRequested(hit.conversationId, hit.messageId, _shownQuery);
}

bool QelHistorySearch::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == _field || watched == _results) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A key with a real modifier is left to the widget, for instance Shift with an arrow; the
        // keypad flag does not count as one.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return QWidget::eventFilter(watched, event);
        switch (key->key()) {
        case Qt::Key_Down:
            // Only the field hands its arrows to the list; the list itself moves with its own
            // handling.
            if (watched == _field) {
                _move(1);
                return true;
            }
            break;
        case Qt::Key_Up:
            if (watched == _field) {
                _move(-1);
                return true;
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            const QModelIndex current = _results->currentIndex();
            // Without a current row the first hit is opened, so Enter right after typing works.
            _open(current.isValid() ? current.row() : 0);
            return true;
        }
        case Qt::Key_Escape:
            // Clearing comes first: it deactivates the search, which lets the owner show its list
            // again before dismissed asks it to take the focus. An empty field dismisses too.
            _field->clear();
            emit dismissed();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
