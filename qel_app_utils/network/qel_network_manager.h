#pragma once

#include <QByteArray>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QObject;

// The program's one QNetworkAccessManager: the chat, backend, identity and service-account
// requests share its connections, and the application's proxy factory (QelSystemProxyFactory)
// applies to it. It keeps Qt's defaults (no transfer time-out): each client sets on its
// requests what they need (time-outs, no redirects).
class QelNetworkManager {
public:
    // Created on first use, in the application's thread (a QCoreApplication must exist);
    // deleted as that QCoreApplication goes away, before Qt's network internals, together with
    // any reply still running. A later application gets a new one.
    static QNetworkAccessManager* instance();

    // A POST whose reply is deleted when owner is destroyed, at the latest: the requests of a
    // client end with it (their connections close) although the manager lives on.
    static QNetworkReply* post(const QNetworkRequest& request, const QByteArray& body,
                               QObject* owner);
};
