/*
 * Turns one conversation into a title and Markdown text, then writes that to a file or puts it on
 * the clipboard. Both public coroutines first await _markdownOf, which answers from the session
 * when it can and otherwise reads the store. The exporter is a child of the window and may be
 * destroyed during a wait, so each coroutine checks a guarded pointer to itself before touching
 * members again.
 */
#include "qel_gpt_app/screens/chat_screen/qel_conversation_exporter.h"

#include "qel_app_utils/ui/components/qel_os_utils.h"
#include "qel_app_utils/utils/qel_catalogue.h"
#include "qel_app_utils/utils/qel_log.h"
#include "qel_gpt_app/history/qel_chat_store.h"
#include "qel_gpt_app/models/qel_conversation_list_model.h"
#include "qel_gpt_app/session/qel_chat_session.h"

#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>
#include <QSaveFile>

QelConversationExporter::QelConversationExporter(QelChatSession* session, QWidget* window)
    : QObject(window), _session(session), _window(window) {
    _chooseSaveFile = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(_window, qelTr(QStringLiteral("history.export")),
                                            QDir(QDir::homePath()).filePath(suggested),
                                            qelTr(QStringLiteral("history.markdownFiles")) +
                                                QStringLiteral(" (*.md)"));
    };
}

QString QelConversationExporter::fileNameFor(QString title) {
    // A run of refused characters becomes one space, and simplified() then trims and merges what
    // is left: "a/b: c?" gives "a b c.md".
    static const QRegularExpression refused(QStringLiteral(R"([\\/:*?"<>|\x00-\x1f]+)"));
    title = title.replace(refused, QStringLiteral(" ")).simplified();
    if (title.isEmpty())
        title = QelConversationListModel::untitled();
    return title.left(80) + QStringLiteral(".md");
}

QCoro::Task<std::optional<std::pair<QString, QString>>>
QelConversationExporter::_markdownOf(qint64 id) {
    if (!_session)
        co_return std::nullopt;
    // The conversation shown, unless its earlier messages are still being read.
    if (!id || (id == _session->conversationId() && _session->isComplete())) {
        if (_session->messages()->isEmpty())
            co_return std::nullopt;
        co_return std::make_pair(_session->title(), _session->toMarkdown());
    }
    if (!_store)
        co_return std::nullopt;
    // Nothing after this await uses a member, so the coroutine can finish even if the exporter has
    // gone meanwhile.
    const std::optional<QelStoredConversation> stored = co_await _store->conversation(id);
    if (!stored)
        co_return std::nullopt;
    co_return std::make_pair(stored->title, QelChatSession::toMarkdown(*stored));
}

QCoro::Task<bool> QelConversationExporter::exportConversation(qint64 id) {
    QPointer<QelConversationExporter> self(this);
    const auto markdown = co_await _markdownOf(id);
    if (!self || !markdown)
        co_return false;
    const QString path = _chooseSaveFile(fileNameFor(markdown->first));
    // The file dialog runs its own event loop, in which the exporter can be destroyed, hence the
    // second check.
    if (!self || path.isEmpty())
        co_return false;
    // QSaveFile writes to a temporary file that replaces the target only on commit(), so a failed
    // export leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(markdown->second.toUtf8()) < 0 ||
        !file.commit()) {
        qCWarning(lcDiag).noquote()
            << "QelConversationExporter export failed:" << file.errorString();
        emit failed(qelTr(QStringLiteral("history.exportFailed")));
        co_return false;
    }
    co_return true;
}

QCoro::Task<> QelConversationExporter::copyConversation(qint64 id) {
    QPointer<QelConversationExporter> self(this);
    const auto markdown = co_await _markdownOf(id);
    if (!self || !markdown || !_window)
        co_return;
    QelOsUtils::copyToClipboard(_window, markdown->second, qelTr(QStringLiteral("copyComplete")));
}
