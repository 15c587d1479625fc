/*
 * Hands a snapshot of search hits to a list view: setHits swaps the whole list inside a model
 * reset, and data picks the field of a hit that answers the requested role.
 */
#include "qel_gpt_app/models/qel_search_result_model.h"

#include "qel_gpt_app/models/qel_conversation_list_model.h"

#include <QPoint>

QelSearchResultModel::QelSearchResultModel(QObject* parent) : QAbstractListModel(parent) {}

void QelSearchResultModel::setHits(QList<QelSearchHit> hits) {
    beginResetModel();
    _hits = std::move(hits);
    endResetModel();
}

int QelSearchResultModel::rowCount(const QModelIndex& parent) const {
    // Hits have no children, so a valid parent gets 0 rows; the list would otherwise appear nested
    // under each of its own rows.
    return parent.isValid() ? 0 : int(_hits.size());
}

QVariant QelSearchResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _hits.size())
        return {};
    const QelSearchHit& hit = _hits[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return hit.title.isEmpty() ? QelConversationListModel::untitled() : hit.title;
    case Qt::AccessibleTextRole:
        // Joins title and excerpt into one text, as assistive tools do not see what the delegate
        // draws.
        return (hit.title.isEmpty() ? QelConversationListModel::untitled() : hit.title) +
               QStringLiteral(": ") + hit.excerpt;
    case ConversationIdRole:
        return hit.conversationId;
    case MessageIdRole:
        return hit.messageId;
    case AtRole:
        return hit.at;
    case ExcerptRole:
        return hit.excerpt;
    case MatchesRole: {
        QVariantList matches;
        for (const auto& [start, length] : hit.matches)
            matches.append(QPoint(start, length));
        return matches;
    }
    default:
        return {};
    }
}
