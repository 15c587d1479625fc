/*
 * Holds the messages of one conversation as rows and offers them to views by role and to other
 * code as plain lists. Each edit checks its arguments first and then changes _entries between the
 * matching begin and end calls, or follows the change with dataChanged, so that attached views
 * stay in step. Calls that would change nothing return without a signal.
 */
#include "qel_gpt_app/models/qel_message_list_model.h"

QelMessageListModel::QelMessageListModel(QObject* parent) : QAbstractListModel(parent) {}

int QelMessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant QelMessageListModel::data(const QModelIndex& index, int role) const {
    // Also checks that the index belongs to this model and its row is in range, so the entry can
    // be read without another test.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry& e = _entries[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return e.message.text();
    case AuthorRole:
        return int(e.message.role().value());
    case InContextRole:
        return e.message.inContext();
    case CutOffRole:
        return e.cutOff;
    case IdRole:
        return e.id;
    default:
        return {};
    }
}

QHash<int, QByteArray> QelMessageListModel::roleNames() const {
    return {{TextRole, "text"},
            {AuthorRole, "author"},
            {InContextRole, "inContext"},
            {CutOffRole, "cutOff"},
            {IdRole, "messageId"}};
}

QList<QelChatMessage> QelMessageListModel::messages() const {
    QList<QelChatMessage> out;
    out.reserve(_entries.size());
    for (const Entry& e : _entries)
        out.append(e.message);
    return out;
}

// Keeps the order of the rows and leaves out the messages switched out of context.
QList<QelSdkMessage> QelMessageListModel::context() const {
    QList<QelSdkMessage> out;
    for (const Entry& e : _entries)
        if (e.message.inContext())
            out.append(e.message.toSdk());
    return out;
}

int QelMessageListModel::rowOfId(qint64 id) const {
    // Several rows may be without a stored id, so 0 identifies none of them.
    if (!id)
        return -1;
    for (int row = 0; row < count(); ++row)
        if (_entries[row].id == id)
            return row;
    return -1;
}

void QelMessageListModel::reset(QList<Entry> entries) {
    beginResetModel();
    _entries = std::move(entries);
    endResetModel();
}

void QelMessageListModel::insert(int row, QList<Entry> entries) {
    if (entries.isEmpty() || row < 0 || row > count())
        return;
    // The last row is inclusive: two entries inserted at row 3 take rows 3 to 4. The size is read
    // here, before the entries are moved away.
    beginInsertRows({}, row, row + int(entries.size()) - 1);
    if (row == count()) {
        _entries.append(std::move(entries));
    } else {
        // Joins the three parts in one new list, so the rows after the insertion point are not
        // shifted once per entry.
        QList<Entry> merged;
        merged.reserve(_entries.size() + entries.size());
        merged.append(_entries.mid(0, row));
        merged.append(std::move(entries));
        merged.append(_entries.mid(row));
        _entries = std::move(merged);
    }
    endInsertRows();
}

void QelMessageListModel::remove(int row) {
    if (row < 0 || row >= count())
        return;
    beginRemoveRows({}, row, row);
    _entries.removeAt(row);
    endRemoveRows();
}

void QelMessageListModel::setInContext(int row, bool inContext) {
    if (row < 0 || row >= count() || _entries[row].message.inContext() == inContext)
        return;
    _entries[row].message.setInContext(inContext);
    const QModelIndex changed = index(row);
    // Names the one role that changed, so a view can skip work that depends on the text.
    emit dataChanged(changed, changed, {InContextRole});
}
