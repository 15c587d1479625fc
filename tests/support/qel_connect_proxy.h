#pragma once

#include <QObject>
#include <QStringList>
#include <QTcpServer>

// An HTTP proxy on loopback that only tunnels (CONNECT host:port), as a company proxy in front
// of HTTPS does. Every tunnel ends at one local port, whatever host was asked for, so a test can
// name hosts that resolve nowhere and still reach its stand-in: only through the proxy.
// Runs on the thread that creates it.
class QelConnectProxy : public QObject {
public:
    explicit QelConnectProxy(quint16 targetPort, QObject* parent = nullptr);

    quint16 port() const { return _server.serverPort(); }
    // "http://127.0.0.1:<port>", for https_proxy.
    QString url() const;
    // The "host:port" of each CONNECT, in order.
    const QStringList& tunnels() const { return _tunnels; }

private:
    void _accept();

    QTcpServer _server;
    quint16 _targetPort;
    QStringList _tunnels;
};
