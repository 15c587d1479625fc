#pragma once

#include <QString>

// Installation settings from data/settings.json (or the file named by TARVO_SETTINGS).
struct QelFirebaseSettings {
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString storageBucket;
    QString iosBundleId;
};

class QelSettings {
public:
    // Origin of the service's backend, no trailing slash: https://, or http:// on a loopback
    // address (a local stand-in).
    QString backendBaseUrl;
    QString webDomain;          // displayed web domain name: the application title
    QString webAppUrl;          // the service's web application (registration)
    QelFirebaseSettings firebase;
    QString serviceAccountKeyFile; // Google service-account key file (relative to the file)
    QString googleTokenUri;     // OAuth 2.0 token endpoint for the service-account grant
    QString paymentGatewayHost; // OnPay host name (with a port when one is given)
    // The settings named "http://<loopback address>[:port]": a local stand-in of the gateway,
    // reached over plain HTTP. Any other gateway is HTTPS.
    bool paymentGatewayPlainHttp = false;
    QString merchantAccount;    // last segment of the payment page path

    // 127.0.0.0/8, ::1 or localhost.
    static bool isLoopbackHost(const QString& host);

    // Loads and checks the file; a missing or malformed file throws QelConfigError naming it.
    static QelSettings load(const QString& path);
    // TARVO_SETTINGS when set, else <data>/settings.json.
    static QString defaultPath();

    // The process-wide settings; loaded from defaultPath() on first use.
    static const QelSettings& instance();
    // Replaces the process-wide settings (start-up and tests).
    static void setInstance(const QelSettings& settings);
};
