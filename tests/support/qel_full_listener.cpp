/*
 * Holds a loopback port with a listener that never accepts and a filler connection that occupies
 * its queue. The constructor sets _port last, so a failure at any earlier step leaves isReady()
 * false, and the destructor closes whatever was opened.
 */
#include "tests/support/qel_full_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QelFullListener::QelFullListener() {
    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A backlog of 0 holds one connection: the filler's. Later attempts get no answer at all.
    if (_listener < 0 || ::bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(_listener, 0) != 0 ||
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    _filler = ::socket(AF_INET, SOCK_STREAM, 0);
    if (_filler < 0 || ::connect(_filler, reinterpret_cast<sockaddr*>(&address), length) != 0)
        return;
    // Bound with port 0, the listener got a free port, which getsockname wrote into address.
    _port = ntohs(address.sin_port);
}

QelFullListener::~QelFullListener() {
    if (_filler >= 0)
        ::close(_filler);
    if (_listener >= 0)
        ::close(_listener);
}
