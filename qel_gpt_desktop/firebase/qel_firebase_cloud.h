#pragma once

#include "qel_gpt_desktop/firebase/qel_google_account.h"
#include "qel_gpt_desktop/firebase/qel_google_auth_client.h"

#include <QCoro/QCoroTask>

#include <chrono>

// The start-up step that obtains a Google service-account client (OAuth 2.0 JWT-bearer grant,
// RFC 7523, assertion signed with RS256).
class QelFirebaseCloud {
public:
    static QelFirebaseCloud& instance();

    // Obtains the client and drops it. When the settings name no key file the step is skipped
    // with a diagnostic line; a named file that cannot be read, and any other failure, pass on.
    QCoro::Task<> initialize();
    static QCoro::Task<> initialize(QelGoogleAccount& account, QString tokenUri);

    // With QelGoogleAccount's credentials against QelSettings::googleTokenUri.
    QCoro::Task<QelGoogleAuthClient> obtainAuthenticatedClient();
    // Credentials without "client_id", "private_key" or "client_email" are refused before any
    // request; an unreadable key, a failed request or a refusal by the endpoint fail too.
    static QCoro::Task<QelGoogleAuthClient> obtainAuthenticatedClient(
        const QelGoogleAccount::Creds& creds, const QString& tokenUri,
        std::chrono::milliseconds timeout = std::chrono::seconds(30));

    static QString cloudPlatformScope() {
        return QStringLiteral("https://www.googleapis.com/auth/cloud-platform");
    }

private:
    QelFirebaseCloud() = default;
};
