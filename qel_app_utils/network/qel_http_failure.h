#pragma once

#include "qel_app_utils/utils/qel_error.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

// What the HTTP clients tell people when a request fails: the backend's own reason when its
// answer carries one, otherwise a sentence by kind, worded by the catalogue ("http.<kind>").
// Never an address, a token or a piece of the answer's body; the technical detail belongs in
// the request log.
class QelHttpFailure {
public:
    enum class Kind {
        connectTimeout,
        receiveTimeout,
        noConnection,
        insecureConnection,
        closedEarly,
        abandoned,
        unexpectedAnswer,
        serverFault, // a refusal without a reason, 5xx
        refused,     // a refusal without a reason, any other status
    };
    // The catalogue key of a kind's sentence.
    static QString key(Kind kind);
    // A kind's sentence; the time-outs name their length, refusals their status.
    static QString text(Kind kind);
    static QString text(Kind kind, std::chrono::milliseconds timeout);
    static QString text(Kind kind, int status);

    // A refusal without a reason: a server fault (5xx) or another status.
    static Kind statusKind(int status);
    static QString statusText(int status) { return text(statusKind(status), status); }

    // The "detail" or "error" text of a JSON answer (content type as the clients read it),
    // trimmed and at most kMaxReason characters; none when it has no such text.
    static std::optional<QString> reasonOf(const QByteArray& contentType, const QByteArray& body);
    static constexpr int kMaxReason = 300;

    // A refusal as a person reads it: the reason, or the sentence for the status.
    static QelHttpStatusError statusError(int status, const QByteArray& contentType,
                                          const QByteArray& body);
    // The kind of a reply's transport failure: a certificate or TLS failure, a connection
    // closed early, or no connection (refused, unreachable, reset, ...).
    static Kind transportKind(QNetworkReply::NetworkError error);
    static bool isTlsFailure(QNetworkReply::NetworkError error);
    // Whether a failed request may still have been carried out by the backend: anything but a
    // refusal with a 4xx status (a time-out, a dropped connection, a server fault, an answer
    // that cannot be read). A call that moves money must not simply be offered again then.
    static bool mayHaveTakenEffect(const std::exception& failure);
    // "application/json", "text/json" or any "…+json", parameters and case ignored.
    static bool isJsonContentType(const QByteArray& contentType);
};
