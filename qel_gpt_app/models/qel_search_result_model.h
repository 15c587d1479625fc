#pragma once

#include "qel_gpt_app/history/qel_stored_chat.h"

#include <QAbstractListModel>
#include <QList>

// The hits of a history search as the results list shows them, newest first (as the store
// hands them out). Display text: the title; the excerpt, its match ranges and the date come
// under roles of their own, drawn by the list's delegate.
class QelSearchResultModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ConversationIdRole = Qt::UserRole + 1, // qint64
        MessageIdRole,                         // qint64; 0 when the title matched
        AtRole,                                // QDateTime, UTC
        ExcerptRole,                           // QString
        MatchesRole,                           // QVariantList of QPoint(start, length)
    };

    explicit QelSearchResultModel(QObject* parent = nullptr);

    void setHits(QList<QelSearchHit> hits);
    void clear() { setHits({}); }
    const QList<QelSearchHit>& hits() const { return _hits; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<QelSearchHit> _hits;
};
