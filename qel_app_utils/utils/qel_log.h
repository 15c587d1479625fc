#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QPair>
#include <QString>

#include <initializer_list>

// Console request logs of the HTTP clients.
Q_DECLARE_LOGGING_CATEGORY(lcHttp)
// Diagnostic log; each line starts with the writing class's name.
Q_DECLARE_LOGGING_CATEGORY(lcDiag)

class QelLog {
public:
    using Header = QPair<QByteArray, QByteArray>;

    // Header list for a request log: values of secret headers become "<redacted>".
    static QList<Header> redactHeaders(const QList<Header>& headers,
                                       std::initializer_list<const char*> secretNames);
    // The value written in place of a secret.
    static QString redacted() { return QStringLiteral("<redacted>"); }
};
