/*
 * Converts a message between JSON and its record. The two directions differ: the type is read but
 * not written, so an error message passed through toJson() and fromJson() comes back as ok.
 */
#include "qel_open_ai/sdk/qel_sdk_message.h"

QelSdkMessage::QelSdkMessage(QString role, QString content, QelSdkMessageType type)
    : _role(std::move(role)), _content(std::move(content)), _type(type) {}

QelSdkMessage QelSdkMessage::fromJson(const QelJson& json) {
    QelJsonRead::object(json, "message");
    QString role = QelJsonRead::string(json, "role");
    QString content = QelJsonRead::string(json, "content");
    // The text form of any other JSON value (an absent member is "null") falls back to ok.
    const QelJson& type = QelJsonRead::member(json, "type");
    // A string is taken without its quotes; dump() would keep them, and the quoted form of error
    // would not match in fromValue().
    const QString typeText = type.is_string()
                                 ? QString::fromStdString(type.get_ref<const std::string&>())
                                 : QString::fromStdString(type.dump());
    return QelSdkMessage(std::move(role), std::move(content),
                         QelSdkMessageType::fromValue(typeText));
}

QelJson QelSdkMessage::toJson() const {
    QelJson json = QelJson::object();
    json["role"] = _role.toStdString();
    json["content"] = _content.toStdString();
    return json;
}
