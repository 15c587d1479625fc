/*
 * Finds a text in the rows of a message model and steps through the matches, announcing the chosen
 * one by signal. Typing, opening and model changes all end in _search(), which rebuilds the whole
 * match list and picks a current match; next() and previous() only move within that list through
 * _choose(). _current is an index into _matches, or -1, so both must change together. A hidden bar
 * holds no matches, just its query and the message to resume from.
 */
#include "qel_gpt_app/widgets/qel_find_bar.h"

#include "qel_app_utils/ui/components/qel_icons.h"
#include "qel_app_utils/ui/components/qel_theme.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_gpt_app/history/qel_text_finder.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

QelFindBar::QelFindBar(QAbstractItemModel* messages, QWidget* parent)
    : QWidget(parent), _messages(messages) {
    setObjectName(QStringLiteral("qelFindBar"));
    connect(messages, &QAbstractItemModel::rowsInserted, this, &QelFindBar::refresh);
    connect(messages, &QAbstractItemModel::rowsRemoved, this, &QelFindBar::refresh);
    connect(messages, &QAbstractItemModel::modelReset, this, &QelFindBar::refresh);
    connect(messages, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                // An empty role list means that any role may have changed, so it counts as a
                // change of the text.
                if (roles.isEmpty() || roles.contains(Qt::DisplayRole))
                    refresh();
            });
    const QelColorScheme& c = QelTheme::colors();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(4);

    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("qelFindField"));
    _field->setAccessibleName(qelTr(QStringLiteral("find.field")));
    _field->setPlaceholderText(qelTr(QStringLiteral("find.placeholder")));
    _field->setMinimumWidth(280);
    _field->installEventFilter(this);
    // The message number is read and passed by value before _search() empties the list it comes
    // from.
    connect(_field, &QLineEdit::textChanged, this, [this] {
        // A changed query starts again at the message of the match shown before.
        _search(_current >= 0 ? _matches[_current].message : 0, true);
    });
    row->addWidget(_field, 1);

    _count = new QLabel;
    _count->setObjectName(QStringLiteral("qelFindCount"));
    _count->setMinimumWidth(70);
    _count->setAlignment(Qt::AlignCenter);
    _count->setStyleSheet(QStringLiteral("color: %1;").arg(QelTheme::css(c.onSurfaceVariant)));
    row->addWidget(_count);

    _previous =
        QelIcons::roundButton(QStringLiteral("keyboard_arrow_up"), 22, c.onSurfaceVariant,
                              qelTr(QStringLiteral("find.previous")), QStringLiteral("Shift+F3"));
    _previous->setObjectName(QStringLiteral("qelFindPrevious"));
    connect(_previous, &QToolButton::clicked, this, &QelFindBar::previous);
    row->addWidget(_previous);
    _next = QelIcons::roundButton(QStringLiteral("keyboard_arrow_down"), 22, c.onSurfaceVariant,
                                  qelTr(QStringLiteral("find.next")), QStringLiteral("F3"));
    _next->setObjectName(QStringLiteral("qelFindNext"));
    connect(_next, &QToolButton::clicked, this, &QelFindBar::next);
    row->addWidget(_next);
    _close = QelIcons::roundButton(QStringLiteral("close"), 22, c.onSurfaceVariant,
                                   qelTr(QStringLiteral("find.close")), QStringLiteral("Esc"));
    _close->setObjectName(QStringLiteral("qelFindClose"));
    connect(_close, &QToolButton::clicked, this, &QelFindBar::close);
    row->addWidget(_close);
    // Comes after the buttons are built, because it enables and disables them.
    _showCount();
    hide();
}

QString QelFindBar::query() const {
    return _field->text();
}

void QelFindBar::open() {
    // Read before show(). Called while the bar is already open, this only selects the text again
    // and keeps the current match.
    const bool wasHidden = isHidden();
    show();
    _field->setFocus(Qt::ShortcutFocusReason);
    _field->selectAll();
    // The query of before, looked for again from where it was left.
    if (wasHidden && !query().trimmed().isEmpty())
        _search(_resumeFrom, true);
}

void QelFindBar::open(const QString& query, int fromMessage) {
    show();
    // setText() emits textChanged at once, and that search would start from the old match. It is
    // held back so that matchChosen comes once, from the call below, which also runs when the text
    // is the same as before.
    _quiet = true;
    _field->setText(query);
    _quiet = false;
    _search(fromMessage, true);
}

void QelFindBar::close() {
    // Makes a second call harmless: closed() is emitted only when an open bar closes.
    if (isHidden())
        return;
    hide();
    // Has to be read before the matches are cleared. The query stays in the field for the next
    // open().
    _resumeFrom = _current >= 0 ? _matches[_current].message : 0;
    _matches.clear();
    _current = -1;
    emit closed();
}

void QelFindBar::refresh() {
    if (isHidden())
        return;
    // Passes false for choose, so new or changed messages update the count without emitting
    // matchChosen and moving the page.
    _search(_current >= 0 ? _matches[_current].message : 0, false);
}

// Scans each row in order, so the matches are sorted by message and then by occurrence, which the
// choice below relies on. choose means the user asked for a match: the first one in fromMessage or
// later is taken and announced. Otherwise the occurrence shown before is looked for again,
// silently.
void QelFindBar::_search(int fromMessage, bool choose) {
    if (_quiet)
        return;
    // A copy, as the list is cleared next. Without a current match the occurrence is -1, which any
    // occurrence satisfies.
    const Match before = _current >= 0 ? _matches[_current] : Match{-1, -1, 0, 0};
    _matches.clear();
    _current = -1;
    const QString text = query();
    // The model is held by a QPointer; once it is gone there are no rows and so no matches.
    const int rows = _messages ? _messages->rowCount() : 0;
    for (int message = 0; message < rows; ++message) {
        const auto found =
            QelTextFinder::find(_messages->index(message, 0).data().toString(), text);
        for (int k = 0; k < found.size(); ++k)
            _matches.append(Match{message, k, found[k].first, found[k].second});
    }
    if (!_matches.isEmpty()) {
        // Stays at the first match if none lies at or after fromMessage, so the search goes round
        // to the top.
        _current = 0;
        // Say messages 2, 2 and 5 match and the second one in 2 was shown. A refresh keeps it, or
        // moves to 5 if message 2 now has only one; with choose set, the first in 2 is taken.
        for (int i = 0; i < _matches.size(); ++i) {
            const Match& m = _matches[i];
            if (m.message > fromMessage ||
                (m.message == fromMessage && (choose || m.occurrence >= before.occurrence))) {
                _current = i;
                break;
            }
        }
    }
    _showCount();
    if (choose && _current >= 0)
        emit matchChosen(_matches[_current], text);
}

// The remainder is taken twice because it is negative for a negative index in C++. With 12
// matches, 12 becomes 0 and -1 becomes 11.
void QelFindBar::_choose(int index) {
    if (_matches.isEmpty())
        return;
    // Past the last it goes round to the first, and back.
    _current = (index % int(_matches.size()) + int(_matches.size())) % int(_matches.size());
    _showCount();
    emit matchChosen(_matches[_current], query());
}

void QelFindBar::next() {
    _choose(_current + 1);
}

void QelFindBar::previous() {
    _choose(_current < 0 ? -1 : _current - 1);
}

void QelFindBar::_showCount() {
    const bool any = !_matches.isEmpty();
    // A blank query leaves the count empty, so "nothing found" is said only about a real query.
    if (query().trimmed().isEmpty())
        _count->clear();
    else if (!any)
        _count->setText(qelTr(QStringLiteral("find.none")));
    else
        _count->setText(
            qelTr(QStringLiteral("find.count")).arg(_current + 1).arg(_matches.size()));
    _previous->setEnabled(any);
    _next->setEnabled(any);
}

bool QelFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries the keypad modifier; it is masked out so that the key
        // works like Return.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (mods == Qt::ShiftModifier)
                previous();
            else if (mods == Qt::NoModifier)
                next();
            // Enter is taken with other modifiers too, though it does nothing then.
            return true;
        }
        if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
