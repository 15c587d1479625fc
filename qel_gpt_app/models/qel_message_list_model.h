#pragma once

#include "qel_gpt_app/records/qel_chat_message.h"

#include <QAbstractListModel>
#include <QList>

// The messages of the conversation shown, oldest first: the one place their state lives. The
// session edits it; the message column, the readers' tree, find, export and storing read it.
// One row a message; besides the text and author, whether it goes with the next prompt, whether
// its answer was cut off (the stream never ended), and its id in the store (0: not stored).
class QelMessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TextRole = Qt::UserRole + 1, // also Qt::DisplayRole
        AuthorRole,                  // QelChatRole::Value as int
        InContextRole,
        CutOffRole,
        IdRole,
    };

    struct Entry {
        QelChatMessage message;
        qint64 id = 0;
        bool cutOff = false;
    };

    explicit QelMessageListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Reading without QVariant (rows out of range are a caller's error).
    int count() const { return int(_entries.size()); }
    bool isEmpty() const { return _entries.isEmpty(); }
    const Entry& entry(int row) const { return _entries[row]; }
    const QelChatMessage& message(int row) const { return _entries[row].message; }
    // A copy of the messages, oldest first.
    QList<QelChatMessage> messages() const;
    // The messages in context, as the next request carries them.
    QList<QelSdkMessage> context() const;
    // The row of the message stored with this id, or -1.
    int rowOfId(qint64 id) const;

    // The session's edits; each tells its views through the model's own signals.
    void reset(QList<Entry> entries);
    void insert(int row, QList<Entry> entries);
    void append(QList<Entry> entries) { insert(count(), std::move(entries)); }
    void remove(int row);
    void setInContext(int row, bool inContext);
    // Ids given once stored (rows without one keep 0); no view shows them.
    void setId(int row, qint64 id) { _entries[row].id = id; }

private:
    QList<Entry> _entries;
};
