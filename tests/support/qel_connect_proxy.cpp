/*
 * Accepts loopback connections and gives each one a Tunnel, which reads the CONNECT request and
 * then copies bytes between the client and the fixed target port. A tunnel first collects the
 * request head, then connects upstream, then relays; _connecting and _open tell these stages
 * apart. Everything is driven by socket signals, and _end closes a tunnel from whichever stage it
 * is in. The tunnels append the requested targets to one list that the proxy owns.
 */
#include "tests/support/qel_connect_proxy.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

// One client connection: its CONNECT request first, then bytes both ways until either side
// closes.
class Tunnel : public QObject {
public:
    Tunnel(QTcpSocket* client, quint16 targetPort, QStringList& tunnels, QObject* parent)
        : QObject(parent), _client(client), _upstream(new QTcpSocket(this)),
          _targetPort(targetPort), _tunnels(tunnels) {
        // The server made this socket its own child; as a child of the tunnel it is deleted
        // together with it.
        _client->setParent(this);
        connect(_client, &QTcpSocket::readyRead, this, &Tunnel::_readClient);
        connect(_upstream, &QTcpSocket::connected, this, &Tunnel::_connected);
        connect(_upstream, &QTcpSocket::readyRead, this,
                [this] { _client->write(_upstream->readAll()); });
        connect(_client, &QTcpSocket::disconnected, this, &Tunnel::_end);
        connect(_upstream, &QTcpSocket::disconnected, this, &Tunnel::_end);
        connect(_upstream, &QTcpSocket::errorOccurred, this, &Tunnel::_end);
        // Bytes that arrived before readyRead was connected have already had their signal, so they
        // are read here.
        _readClient();
    }

private:
    void _readClient() {
        if (_open) {
            _upstream->write(_client->readAll());
            return;
        }
        if (_connecting)
            return; // the bytes wait in the socket until the tunnel is open
        // The head may come in several pieces, so it is gathered until the blank line that ends
        // it.
        _head += _client->readAll();
        const qsizetype end = _head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // "CONNECT example.ru:443 HTTP/1.1" splits into three parts, and request[1] is
        // "example.ru:443".
        const QList<QByteArray> request = _head.left(_head.indexOf("\r\n")).split(' ');
        if (request.size() != 3 || request[0] != "CONNECT") {
            _client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
            _end();
            return;
        }
        // Recorded before connecting, so the target is listed even if the upstream connection
        // fails.
        _tunnels.append(QString::fromLatin1(request[1]));
        _pending = _head.mid(end + 4); // a client may send its first bytes at once
        _connecting = true;
        _upstream->connectToHost(QHostAddress::LocalHost, _targetPort);
    }

    // The 200 reply must precede any upstream bytes. The client's early bytes go out in arrival
    // order: first those read along with the head, then those left in the socket while connecting.
    void _connected() {
        _open = true;
        _client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (!_pending.isEmpty())
            _upstream->write(_pending);
        if (_client->bytesAvailable())
            _upstream->write(_client->readAll());
    }

    // Closing one socket can emit disconnected and enter here again, so the flag is set first.
    // Deletion is deferred because a socket's own signal may be running.
    void _end() {
        if (_ended)
            return;
        _ended = true;
        _client->disconnectFromHost();
        _upstream->disconnectFromHost();
        deleteLater();
    }

    QTcpSocket* _client;
    QTcpSocket* _upstream;
    quint16 _targetPort;
    QStringList& _tunnels;
    QByteArray _head;
    QByteArray _pending;
    bool _connecting = false;
    bool _open = false;
    bool _ended = false;
};

} // namespace

QelConnectProxy::QelConnectProxy(quint16 targetPort, QObject* parent)
    : QObject(parent), _targetPort(targetPort) {
    // No port is given, so the system picks a free one, which port() reports.
    if (!_server.listen(QHostAddress::LocalHost))
        qFatal("QelConnectProxy cannot listen: %s", qPrintable(_server.errorString()));
    connect(&_server, &QTcpServer::newConnection, this, &QelConnectProxy::_accept);
}

QString QelConnectProxy::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void QelConnectProxy::_accept() {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* client = _server.nextPendingConnection())
        new Tunnel(client, _targetPort, _tunnels, this);
}
