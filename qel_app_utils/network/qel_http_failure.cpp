/*
 * Turns a failed request into one sentence for people and answers what the failure implies. A
 * status and body go through statusError, which prefers the text found by reasonOf and falls back
 * to a catalogue sentence chosen by statusKind. Failures without a status are sorted by
 * transportKind instead. Nothing here keeps state, so the functions can be called in any order.
 */
#include "qel_app_utils/network/qel_http_failure.h"

#include "qel_app_utils/utils/json_read.h"
#include "qel_app_utils/utils/qel_catalogue.h"

namespace {

// Six significant digits without trailing zeros: 30000 ms gives "30", 1500 ms gives "1.5".
QString seconds(std::chrono::milliseconds ms) {
    return QString::number(double(ms.count()) / 1000.0, 'g', 6);
}

} // namespace

QString QelHttpFailure::key(Kind kind) {
    switch (kind) {
    case Kind::connectTimeout:
        return QStringLiteral("http.connectTimeout");
    case Kind::receiveTimeout:
        return QStringLiteral("http.receiveTimeout");
    case Kind::noConnection:
        return QStringLiteral("http.noConnection");
    case Kind::insecureConnection:
        return QStringLiteral("http.insecureConnection");
    case Kind::closedEarly:
        return QStringLiteral("http.closedEarly");
    case Kind::abandoned:
        return QStringLiteral("http.abandoned");
    case Kind::unexpectedAnswer:
        return QStringLiteral("http.unexpectedAnswer");
    case Kind::serverFault:
        return QStringLiteral("http.serverFault");
    case Kind::refused:
        return QStringLiteral("http.refused");
    }
    // Reached only by a value outside the enum; without a default label, compilers can warn when a
    // new kind has no case.
    return QStringLiteral("http.noConnection");
}

QString QelHttpFailure::text(Kind kind) {
    return qelTr(key(kind));
}

QString QelHttpFailure::text(Kind kind, std::chrono::milliseconds timeout) {
    return text(kind).arg(seconds(timeout));
}

QString QelHttpFailure::text(Kind kind, int status) {
    return text(kind).arg(status);
}

QelHttpFailure::Kind QelHttpFailure::statusKind(int status) {
    return status >= 500 && status <= 599 ? Kind::serverFault : Kind::refused;
}

std::optional<QString> QelHttpFailure::reasonOf(const QByteArray& contentType,
                                                const QByteArray& body) {
    if (!isJsonContentType(contentType))
        return std::nullopt;
    QelJson json;
    try {
        // The trip through QString replaces malformed UTF-8 with U+FFFD, so a stray byte alone
        // does not cost the reason.
        json = QelJsonRead::parse(QString::fromUtf8(body).toUtf8());
    } catch (const QelError&) {
        return std::nullopt;
    }
    if (!json.is_object())
        return std::nullopt;
    // Order matters: "detail" wins, and "error" is tried only when "detail" is no string or is
    // blank.
    for (const char* key : {"detail", "error"}) {
        const QelJson& member = QelJsonRead::member(json, key);
        if (!member.is_string())
            continue;
        // Inner line breaks and runs of spaces become single spaces too, so the reason stays on
        // one line.
        QString reason = QString::fromStdString(member.get<std::string>()).simplified();
        if (reason.isEmpty())
            continue;
        // 300 characters pass unchanged; 301 become the first 299 plus the ellipsis, which is 300
        // again.
        if (reason.size() > kMaxReason)
            reason = reason.left(kMaxReason - 1) + QChar(0x2026);
        return reason;
    }
    return std::nullopt;
}

QelHttpStatusError QelHttpFailure::statusError(int status, const QByteArray& contentType,
                                               const QByteArray& body) {
    return QelHttpStatusError::described(status,
                                         reasonOf(contentType, body).value_or(statusText(status)));
}

bool QelHttpFailure::mayHaveTakenEffect(const std::exception& failure) {
    const auto* refusal = dynamic_cast<const QelHttpStatusError*>(&failure);
    // Any other exception type makes the cast null and counts as possibly carried out. Status 404
    // gives false, 503 and 302 give true.
    return !refusal || refusal->status() < 400 || refusal->status() > 499;
}

bool QelHttpFailure::isJsonContentType(const QByteArray& contentType) {
    // "Application/Problem+JSON; charset=utf-8" becomes "application/problem+json". An empty value
    // still splits into one empty part, so first() has an element to return.
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type == "application/json" || type == "text/json" || type.endsWith("+json");
}

bool QelHttpFailure::isTlsFailure(QNetworkReply::NetworkError error) {
    // Qt reports a certificate that fails verification as a failed handshake.
    return error == QNetworkReply::SslHandshakeFailedError;
}

QelHttpFailure::Kind QelHttpFailure::transportKind(QNetworkReply::NetworkError error) {
    if (isTlsFailure(error))
        return Kind::insecureConnection;
    if (error == QNetworkReply::RemoteHostClosedError)
        return Kind::closedEarly;
    return Kind::noConnection;
}
