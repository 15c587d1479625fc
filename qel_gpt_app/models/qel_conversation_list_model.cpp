/*
 * Keeps the conversations twice: _all holds each of them, newest first, and _rows holds what the
 * view sees, with headings added and hidden conversations left out. Most edits change _all and
 * then derive _rows again in _rebuild(), which resets the model. A new title, or a newer time for
 * the conversation already on top, is instead written to both lists and announced with
 * dataChanged, so the view is not reset. Heading rows carry the id 0, which the lookups and the
 * flags rely on.
 */
#include "qel_gpt_app/models/qel_conversation_list_model.h"

#include "qel_app_utils/utils/qel_catalogue.h"

#include <algorithm>

namespace {

// The id settles equal times, so the order is total: of two conversations changed at the same
// moment, id 9 comes before id 7. Sorting and the binary search in touch() must use this same
// order.
bool newerFirst(const QelConversationSummary& a, const QelConversationSummary& b) {
    if (a.updatedAt != b.updatedAt)
        return a.updatedAt > b.updatedAt;
    return a.id > b.id;
}

} // namespace

QelConversationListModel::QelConversationListModel(QObject* parent)
    : QAbstractListModel(parent), _now([] { return QDateTime::currentDateTimeUtc(); }),
      _zone(QTimeZone::systemTimeZone()) {}

void QelConversationListModel::setClock(std::function<QDateTime()> now, QTimeZone zone) {
    _now = std::move(now);
    _zone = std::move(zone);
    // The headings depend on both the clock and the zone, so the rows are grouped anew.
    _rebuild();
}

QelConversationListModel::Group QelConversationListModel::groupOf(const QDateTime& at) const {
    return _groupOf(at, _now().toTimeZone(_zone).date());
}

// Counts calendar days in _zone, not spans of 24 hours: 23:50 seen at 00:10 is already yesterday.
// A time ahead of the clock counts as today, 7 days back is still lastWeek and 8 is earlier. The
// limits in _rebuild() must agree with these.
QelConversationListModel::Group QelConversationListModel::_groupOf(const QDateTime& at,
                                                                   const QDate& today) const {
    const qint64 days = at.toTimeZone(_zone).date().daysTo(today);
    if (days <= 0)
        return Group::today;
    if (days == 1)
        return Group::yesterday;
    if (days <= 7)
        return Group::lastWeek;
    return Group::earlier;
}

QString QelConversationListModel::groupTitle(Group group) {
    switch (group) {
    case Group::today:
        return qelTr(QStringLiteral("history.today"));
    case Group::yesterday:
        return qelTr(QStringLiteral("history.yesterday"));
    case Group::lastWeek:
        return qelTr(QStringLiteral("history.lastWeek"));
    case Group::earlier:
        break;
    }
    return qelTr(QStringLiteral("history.earlier"));
}

QString QelConversationListModel::untitled() {
    return qelTr(QStringLiteral("history.untitled"));
}

void QelConversationListModel::setConversations(QList<QelConversationSummary> conversations) {
    _all = std::move(conversations);
    std::stable_sort(_all.begin(), _all.end(), newerFirst);
    _rebuild();
}

void QelConversationListModel::touch(const QelConversationSummary& summary) {
    auto it = std::find_if(_all.begin(), _all.end(),
                           [&](const QelConversationSummary& c) { return c.id == summary.id; });
    if (it != _all.end()) {
        // Already first and in the same group: only its row changes, the view keeps its place.
        const bool first = it == _all.begin();
        QelConversationSummary& known = *it;
        // Compared before the new time overwrites the old one below.
        const bool sameGroup = groupOf(known.updatedAt) == groupOf(summary.updatedAt);
        known.title = summary.title;
        known.updatedAt = summary.updatedAt;
        if (first && sameGroup) {
            // A hidden conversation has no row; its entry in _all is up to date by now, and that
            // is enough.
            const int row = rowOf(summary.id);
            if (row >= 0) {
                _rows[row].text = summary.title;
                _rows[row].updatedAt = summary.updatedAt;
                emit dataChanged(index(row), index(row));
            }
            return;
        }
        // The entry already carries its new time and may be out of order, so it has to go before
        // the binary search, which needs a sorted list. It also keeps the id from appearing twice.
        _all.erase(it);
    }
    // A conversation not known before comes straight here and is added.
    _all.insert(std::lower_bound(_all.begin(), _all.end(), summary, newerFirst), summary);
    _rebuild();
}

// The order depends on time and id alone, so a new title moves nothing and no rebuild is needed. A
// hidden conversation is renamed in _all and shows the title once it is back.
void QelConversationListModel::rename(qint64 id, const QString& title) {
    for (QelConversationSummary& c : _all)
        if (c.id == id)
            c.title = title;
    const int row = rowOf(id);
    if (row >= 0) {
        _rows[row].text = title;
        emit dataChanged(index(row), index(row));
    }
}

void QelConversationListModel::setHidden(qint64 id, bool hidden) {
    // Without a change there is no reset, which would cost the view its selection.
    if (hidden == _hidden.contains(id))
        return;
    if (hidden)
        _hidden.insert(id);
    else
        _hidden.remove(id);
    _rebuild();
}

void QelConversationListModel::remove(qint64 id) {
    // The id leaves both collections, since conversationCount() subtracts their sizes.
    _hidden.remove(id);
    _all.erase(std::remove_if(_all.begin(), _all.end(),
                              [&](const QelConversationSummary& c) { return c.id == id; }),
               _all.end());
    _rebuild();
}

void QelConversationListModel::clear() {
    _all.clear();
    _hidden.clear();
    _rebuild();
}

int QelConversationListModel::conversationCount() const {
    // Right only while each hidden id is also in _all.
    return int(_all.size() - _hidden.size());
}

std::optional<QelConversationSummary> QelConversationListModel::conversation(qint64 id) const {
    for (const QelConversationSummary& c : _all)
        if (c.id == id)
            return c;
    return std::nullopt;
}

int QelConversationListModel::rowOf(qint64 id) const {
    // 0 belongs to the headings; without this test the first heading would be returned.
    if (!id)
        return -1;
    for (int row = 0; row < _rows.size(); ++row)
        if (_rows[row].id == id)
            return row;
    return -1;
}

qint64 QelConversationListModel::idAt(int row) const {
    // 0 stands for a heading and for a row out of range alike.
    return row >= 0 && row < _rows.size() ? _rows[row].id : 0;
}

void QelConversationListModel::_rebuild() {
    beginResetModel();
    _rows.clear();
    // Room for up to four headings: _all is sorted by time, so each group opens at most once.
    _rows.reserve(_all.size() + 4);
    std::optional<Group> current;
    // Where each group begins, as instants: one zone conversion per group instead of one per
    // conversation (a long history made the list's start slow).
    const QDate today = _now().toTimeZone(_zone).date();
    const qint64 startOfToday = today.startOfDay(_zone).toMSecsSinceEpoch();
    // Steps back by dates and then takes the start of the day, so days of 23 or 25 hours at a
    // clock change come out right. With today 10 May, lastWeek begins on 3 May, and 2 May is
    // earlier.
    const qint64 startOfYesterday = today.addDays(-1).startOfDay(_zone).toMSecsSinceEpoch();
    const qint64 startOfLastWeek = today.addDays(-7).startOfDay(_zone).toMSecsSinceEpoch();
    const auto groupOfInstant = [&](qint64 at) {
        if (at >= startOfToday)
            return Group::today;
        if (at >= startOfYesterday)
            return Group::yesterday;
        return at >= startOfLastWeek ? Group::lastWeek : Group::earlier;
    };
    for (const QelConversationSummary& c : _all) {
        // Skipped before the heading is considered, so a group whose conversations are all hidden
        // gets no heading.
        if (_hidden.contains(c.id))
            continue;
        const Group group = groupOfInstant(c.updatedAt.toMSecsSinceEpoch());
        // current starts empty and differs from any group, so the first row shown is a heading.
        if (group != current) {
            current = group;
            _rows.append({0, groupTitle(group), {}});
        }
        _rows.append({c.id, c.title, c.updatedAt});
    }
    endResetModel();
}

int QelConversationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant QelConversationListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row& row = _rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        // Only the shown text falls back to the untitled label; EditRole gives the real, empty
        // title, so the label is not offered for editing.
        return row.id && row.text.isEmpty() ? untitled() : row.text;
    case Qt::EditRole:
        return row.text;
    case IdRole:
        return row.id;
    case IsHeadingRole:
        return row.id == 0;
    case UpdatedAtRole:
        return row.updatedAt;
    default:
        return {};
    }
}

Qt::ItemFlags QelConversationListModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= _rows.size() || !_rows[index.row()].id)
        return Qt::NoItemFlags; // a heading: skipped by the keys, never chosen
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool QelConversationListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // flags() also turns away invalid indexes, rows out of range and headings, so the row can be
    // read below.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // Trims the ends and joins inner runs of whitespace, line breaks included, into single spaces.
    const QString title = value.toString().simplified();
    if (title.isEmpty())
        return false; // an emptied title keeps the old one
    const qint64 id = _rows[index.row()].id;
    // The model changes first, so whoever receives renameRequested already finds the new title
    // here. A direct call of rename() does not emit that signal.
    rename(id, title);
    emit renameRequested(id, title);
    return true;
}

QHash<int, QByteArray> QelConversationListModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "conversationId");
    names.insert(IsHeadingRole, "isHeading");
    names.insert(UpdatedAtRole, "updatedAt");
    return names;
}
