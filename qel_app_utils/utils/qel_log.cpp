/*
 * Defines the log categories and copies a header list in its order, masking values by name.
 */
#include "qel_app_utils/utils/qel_log.h"

Q_LOGGING_CATEGORY(lcHttp, "tarvo.http")
Q_LOGGING_CATEGORY(lcDiag, "tarvo.diag")

QList<QelLog::Header> QelLog::redactHeaders(const QList<Header>& headers,
                                            std::initializer_list<const char*> secretNames) {
    QList<Header> out;
    out.reserve(headers.size());
    for (const auto& [name, value] : headers) {
        bool secret = false;
        // HTTP header names ignore case, so "authorization" must match "Authorization".
        for (const char* s : secretNames)
            secret = secret || name.compare(QByteArray(s), Qt::CaseInsensitive) == 0;
        out.append({name, secret ? redacted().toUtf8() : value});
    }
    return out;
}
