/*
 * Carries an access token with its type, expiry and scopes, and joins type and token with one
 * space for the Authorization header.
 */
#include "qel_gpt_desktop/firebase/qel_google_auth_client.h"

QelGoogleAuthClient::QelGoogleAuthClient(QString accessToken, QString tokenType,
                                         QDateTime expiresAt, QStringList scopes)
    : _accessToken(std::move(accessToken)), _tokenType(std::move(tokenType)),
      _expiresAt(std::move(expiresAt)), _scopes(std::move(scopes)) {}

// Changes its own copy, so the caller must send the returned request.
QNetworkRequest QelGoogleAuthClient::authorize(QNetworkRequest request) const {
    request.setRawHeader("Authorization", (_tokenType + QLatin1Char(' ') + _accessToken).toUtf8());
    return request;
}
