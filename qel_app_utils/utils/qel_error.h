#pragma once

#include <QString>

#include <exception>
#include <string>

// Base of every failure the program reports. what() is the description screens show.
class QelError : public std::exception {
public:
    explicit QelError(QString description);
    const char* what() const noexcept override { return _utf8.c_str(); }
    const QString& description() const { return _description; }
    // Short type name for the diagnostic log ("QelHttpStatusError", ...).
    virtual const char* typeName() const { return "QelError"; }

private:
    QString _description;
    std::string _utf8;
};

#define QEL_DECLARE_ERROR(Name)                                                                  \
    class Name : public QelError {                                                               \
    public:                                                                                      \
        using QelError::QelError;                                                                \
        const char* typeName() const override { return #Name; }                                 \
    };

// A JSON member of the wrong type, or a value that is not the expected kind.
QEL_DECLARE_ERROR(QelJsonTypeError)
// A text that is not a date-time, or JSON that cannot be parsed.
QEL_DECLARE_ERROR(QelFormatError)
// Network-level failure: no connection, reset, TLS, malformed body encoding.
QEL_DECLARE_ERROR(QelTransportError)
// Connect or receive time-out.
QEL_DECLARE_ERROR(QelTimeoutError)
// Bad installation settings or assets at start-up.
QEL_DECLARE_ERROR(QelConfigError)
// A holder looked up with of() where none is above.
QEL_DECLARE_ERROR(QelLookupError)

// HTTP status outside 200..299.
class QelHttpStatusError : public QelError {
public:
    // "HTTP <status> <reason> (<url>)".
    QelHttpStatusError(int status, const QString& url, const QString& reason = {});
    // With the description people read (the server's reason, or a sentence with the status).
    static QelHttpStatusError described(int status, QString description);
    int status() const { return _status; }
    const char* typeName() const override { return "QelHttpStatusError"; }

private:
    struct Described {};
    QelHttpStatusError(Described, int status, QString description);

    int _status;
};
