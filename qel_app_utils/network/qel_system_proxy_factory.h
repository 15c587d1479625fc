#pragma once

#include <QNetworkProxyFactory>
#include <QString>

// The system's proxy settings for every request of the program: on Windows the Internet
// settings, elsewhere the desktop's settings or https_proxy / http_proxy, as Qt reads them.
// no_proxy (or NO_PROXY) is read here, the way curl and most tools read it; Qt's own reading
// (through libproxy on Linux) takes "example.com" for that host alone and ignores "*".
// Loopback hosts are always reached directly (Qt decides that before asking any factory).
class QelSystemProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;

    // Makes a new factory the application's, for every QNetworkAccessManager (start-up).
    static void install();

    // Whether a no_proxy value lists the host: "*" lists every host; a name lists itself and
    // the names under it (a leading "." or "*." changes nothing); an IP address lists itself,
    // a subnet ("10.0.0.0/8", "fd00::/8") its addresses; ":port" after a name or address
    // ("[::1]:8443" for IPv6) narrows an entry to that port. Entries are separated by commas
    // or spaces; case does not matter. port is -1 when unknown.
    static bool bypasses(const QString& noProxy, const QString& host, int port);
};
