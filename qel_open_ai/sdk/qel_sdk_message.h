#pragma once

#include "qel_app_utils/utils/json_read.h"
#include "qel_open_ai/sdk/qel_sdk_message_type.h"

#include <QString>

// One message on the wire.
class QelSdkMessage {
public:
    QelSdkMessage() = default;
    QelSdkMessage(QString role, QString content, QelSdkMessageType type = QelSdkMessageType::ok);

    const QString& role() const { return _role; }
    const QString& content() const { return _content; }
    QelSdkMessageType type() const { return _type; }

    // "role" and "content" must be texts (QelJsonTypeError otherwise); "type" never fails.
    static QelSdkMessage fromJson(const QelJson& json);
    // "role" then "content"; the type is not sent.
    QelJson toJson() const;

    friend bool operator==(const QelSdkMessage&, const QelSdkMessage&) = default;

private:
    QString _role;
    QString _content;
    QelSdkMessageType _type;
};
