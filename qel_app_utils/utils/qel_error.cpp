/*
 * Builds the error descriptions, keeping each as a QString and as UTF-8 bytes so that what() can
 * return a pointer that lives as long as the error.
 */
#include "qel_app_utils/utils/qel_error.h"

QelError::QelError(QString description)
    : _description(std::move(description)), _utf8(_description.toStdString()) {}

static QString statusText(int status, const QString& url, const QString& reason) {
    QString text = QStringLiteral("HTTP %1").arg(status);
    if (!reason.isEmpty())
        text += QLatin1Char(' ') + reason;
    if (!url.isEmpty())
        text += QStringLiteral(" (%1)").arg(url);
    return text;
}

QelHttpStatusError::QelHttpStatusError(int status, const QString& url, const QString& reason)
    : QelError(statusText(status, url, reason)), _status(status) {}

// The tag keeps this apart from the public constructor, which would take a lone text as the URL.
QelHttpStatusError::QelHttpStatusError(Described, int status, QString description)
    : QelError(std::move(description)), _status(status) {}

QelHttpStatusError QelHttpStatusError::described(int status, QString description) {
    return QelHttpStatusError(Described{}, status, std::move(description));
}
