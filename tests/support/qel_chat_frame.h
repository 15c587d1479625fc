#pragma once

// The text of a streamed chat answer as the backend writes it, for tests and benchmarks
// (header only: the benchmarks do not link the test support library).

#include "qel_app_utils/utils/json_read.h"
#include "qel_open_ai/utils/qel_json_fixer.h"

#include <QByteArray>
#include <QString>

// What the backend writes after each frame.
inline QByteArray qelChatSeparator() {
    return QelJsonFixer::defaultSeparator();
}

// One update, without the separator. The content goes in as JSON string text, as written, so a
// test can put escapes or broken bytes into it.
inline QByteArray qelChatFrame(const QByteArray& content, const QByteArray& mode = "append") {
    return R"({"message":{"role":"assistant","content":")" + content + R"("},"mode":")" + mode +
           R"("})";
}

// One update carrying any text (escaped as JSON), followed by the separator: a piece of a body.
inline QByteArray qelChatPiece(const QString& text, const QByteArray& mode = "append") {
    const std::string quoted = QelJson(text.toStdString()).dump();
    return qelChatFrame(QByteArray::fromStdString(quoted.substr(1, quoted.size() - 2)), mode) +
           qelChatSeparator();
}
