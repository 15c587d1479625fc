#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QWidget;
class QelChatSession;
class QelChatStore;

// Carries a conversation out of the chat: saved as a Markdown file where the user chooses, or
// copied whole to the clipboard. The conversation shown is taken from the session (once all of
// it is read); another one is read from the store.
class QelConversationExporter : public QObject {
    Q_OBJECT
public:
    // Asks where to save (the suggested file name given); empty: cancelled.
    using SaveFileChooser = std::function<QString(const QString& suggestedName)>;

    // `window`: where the chooser and the clipboard's notice appear.
    QelConversationExporter(QelChatSession* session, QWidget* window);

    // The store to read other conversations from (none: only the one shown).
    void setStore(QelChatStore* store) { _store = store; }
    void setSaveFileChooser(SaveFileChooser chooser) { _chooseSaveFile = std::move(chooser); }

    // The conversation (0: the one shown). False when there is nothing to save, the user
    // cancelled, or the file could not be written (then failed() tells why).
    QCoro::Task<bool> exportConversation(qint64 id = 0);
    QCoro::Task<> copyConversation(qint64 id = 0);

    // A file name from a title: what file systems refuse becomes a space.
    static QString fileNameFor(QString title);

signals:
    // A Russian sentence for the user.
    void failed(const QString& message);

private:
    // The title and the Markdown of a conversation; nullopt when it is not there.
    QCoro::Task<std::optional<std::pair<QString, QString>>> _markdownOf(qint64 id);

    QPointer<QelChatSession> _session;
    QPointer<QelChatStore> _store;
    QPointer<QWidget> _window;
    SaveFileChooser _chooseSaveFile;
};
