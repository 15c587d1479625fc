#pragma once

#include "qel_app_utils/utils/qel_error.h"

// A failure reported by the identity service (or the way to it). code() is the service's
// error code in the client's usual form ("wrong-password"); message() a text for people;
// the text form is "[firebase_auth/<code>] <message>".
class QelFirebaseAuthError : public QelError {
public:
    QelFirebaseAuthError(QString code, QString message);

    const QString& code() const { return _code; }
    const QString& message() const { return _message; }
    const char* typeName() const override { return "QelFirebaseAuthError"; }

    // From the service's error text ("INVALID_PASSWORD", "WEAK_PASSWORD : Password should be
    // at least 6 characters"); common codes get a Russian message.
    static QelFirebaseAuthError fromService(const QString& serviceMessage);
    // The service could not be reached or answered with something that is not its protocol.
    static QelFirebaseAuthError networkFailure();
    // The service's certificate failed verification; nothing was sent.
    static QelFirebaseAuthError insecureConnection();

    // True for codes after which the kept session can never be used again.
    bool endsSession() const;

private:
    QString _code;
    QString _message;
};
