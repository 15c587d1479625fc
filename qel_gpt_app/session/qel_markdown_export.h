#pragma once

#include "qel_gpt_app/history/qel_stored_chat.h"
#include "qel_gpt_app/records/qel_chat_message.h"

#include <QList>
#include <QString>

// A conversation as one Markdown document (saved as a file, or copied whole): "# title", then
// each message under "## <author>", a blank line between parts. The messages keep their
// Markdown, but nothing in them can fake or hide a turn: their headings move two levels down
// (to level 6 at most; a setext heading becomes an ATX one), so the turns are the only
// headings of level 2, and a code fence a message leaves open is closed at its end. Lines that
// md4c (the reader Qt uses) and CommonMark read differently are written so that both agree.
class QelMarkdownExport {
public:
    static QString toMarkdown(const QString& title, const QList<QelChatMessage>& messages);
    static QString toMarkdown(const QelStoredConversation& stored);
};
