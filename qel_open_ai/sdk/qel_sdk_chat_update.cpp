/*
 * Converts one streamed update between JSON and its record. Reading goes from the outer object to
 * the message and then the mode, so the first member that does not fit decides the error.
 */
#include "qel_open_ai/sdk/qel_sdk_chat_update.h"

QelSdkChatUpdate::QelSdkChatUpdate(QelSdkMessage message, QelSdkTextUpdateMode mode)
    : _message(std::move(message)), _mode(mode) {}

QelSdkChatUpdate QelSdkChatUpdate::fromJson(const QelJson& json) {
    QelJsonRead::object(json, "update");
    QelSdkMessage message = QelSdkMessage::fromJson(QelJsonRead::objectMember(json, "message"));
    const QString mode = QelJsonRead::string(json, "mode");
    // A text other than "replace", such as "Replace", gives append, not an error.
    return QelSdkChatUpdate(std::move(message), QelSdkTextUpdateMode::fromString(mode));
}

QelJson QelSdkChatUpdate::toJson() const {
    QelJson json = QelJson::object();
    json["message"] = _message.toJson();
    json["mode"] = _mode.name().toStdString();
    return json;
}
