#pragma once

#include <QDateTime>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>

// An HTTP client authorised for Google APIs: the OAuth 2.0 access token of the service
// account, put on each request it prepares.
class QelGoogleAuthClient {
public:
    QelGoogleAuthClient() = default;
    QelGoogleAuthClient(QString accessToken, QString tokenType, QDateTime expiresAt,
                        QStringList scopes);

    // The request with the "Authorization" header set.
    QNetworkRequest authorize(QNetworkRequest request) const;
    QDateTime expiresAt() const { return _expiresAt; }
    const QStringList& scopes() const { return _scopes; }
    bool hasToken() const { return !_accessToken.isEmpty(); }

private:
    QString _accessToken;
    QString _tokenType;
    QDateTime _expiresAt;
    QStringList _scopes;
};
