#pragma once

#include "qel_gpt_app/history/qel_chat_store.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QTimeZone>

#include <functional>

// The conversations of the account as the list shows them: newest first, under the headings
// "Сегодня", "Вчера", "Последние 7 дней" and "Ранее" (rows of their own that cannot be chosen).
// Days are calendar days in the given time zone, counted back from the clock's "now".
class QelConversationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1, // qint64; 0 for a heading
        IsHeadingRole,             // bool
        UpdatedAtRole,             // QDateTime, UTC
    };
    enum class Group { today, yesterday, lastWeek, earlier };

    explicit QelConversationListModel(QObject* parent = nullptr);

    // "Now" and the zone of the days; tests pin both.
    void setClock(std::function<QDateTime()> now, QTimeZone zone = QTimeZone::systemTimeZone());
    Group groupOf(const QDateTime& at) const;
    static QString groupTitle(Group group);

    // Replaces everything (the store's list).
    void setConversations(QList<QelConversationSummary> conversations);
    // A conversation created or changed: it moves to its place by time.
    void touch(const QelConversationSummary& summary);
    void rename(qint64 id, const QString& title);
    // Hidden while its deletion can be undone, shown again by setHidden(id, false).
    void setHidden(qint64 id, bool hidden);
    void remove(qint64 id);
    void clear();

    int conversationCount() const;
    const QList<QelConversationSummary>& conversations() const { return _all; }
    std::optional<QelConversationSummary> conversation(qint64 id) const;
    int rowOf(qint64 id) const; // -1 when not shown
    qint64 idAt(int row) const;
    // The title a conversation without one shows.
    static QString untitled();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Editing a title (F2) renames; the new title goes out with renameRequested.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void renameRequested(qint64 id, const QString& title);

private:
    struct Row {
        qint64 id = 0; // 0: a heading
        QString text;
        QDateTime updatedAt;
    };
    void _rebuild();
    Group _groupOf(const QDateTime& at, const QDate& today) const;

    QList<QelConversationSummary> _all; // newest first
    QSet<qint64> _hidden;
    QList<Row> _rows;
    std::function<QDateTime()> _now;
    QTimeZone _zone;
};
