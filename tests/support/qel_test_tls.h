#pragma once

#include "devserver/dev_server.h"

#include <QByteArray>

#include <memory>
#include <string>
#include <vector>

// Certificates made at test time with OpenSSL: a CA of its own and server certificates it signs
// (ECDSA P-256, valid from an hour ago for a day).
class QelTestTls {
public:
    explicit QelTestTls(const std::string& caName = "Tarvo Test CA");
    ~QelTestTls();
    QelTestTls(const QelTestTls&) = delete;
    QelTestTls& operator=(const QelTestTls&) = delete;

    QByteArray caCertificatePem() const;
    // A server certificate for these names ("DNS:localhost", "IP:127.0.0.1", ...), signed by
    // this CA, with its key.
    devserver::TlsCredentials issue(const std::string& commonName,
                                    const std::vector<std::string>& altNames) const;

    // Makes this CA the only one that Qt's default TLS configuration trusts, for the rest of
    // the process: every client that does not choose its own configuration then accepts
    // exactly the servers this CA vouches for, with the usual checks.
    void trustOnlyThisCa() const;

private:
    struct Keys;
    std::unique_ptr<Keys> _ca;
};
