#pragma once

#include <QtGlobal>

// A listening TCP port on 127.0.0.1 that takes no new connection: its queue is full (one
// connection that is never accepted) and it takes no more, so a client's connection attempt
// neither opens nor fails until the client gives up. For connect time-outs.
class QelFullListener {
public:
    QelFullListener();
    ~QelFullListener();
    QelFullListener(const QelFullListener&) = delete;
    QelFullListener& operator=(const QelFullListener&) = delete;

    bool isReady() const { return _port != 0; }
    quint16 port() const { return _port; }

private:
    int _listener = -1;
    int _filler = -1;
    quint16 _port = 0;
};
