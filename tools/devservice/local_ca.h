#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

namespace devservice {

// A throw-away certificate authority for local HTTPS. Everything is made with
// the openssl command line in a temporary folder that disappears with the object:
//  - a CA (EC P-256),
//  - a server certificate signed by it for DNS:localhost and IP:127.0.0.1,
//  - a self-signed certificate with the same names that is not under the CA.
class LocalCa {
public:
    LocalCa(); // throws std::runtime_error (with openssl's stderr) on failure
    LocalCa(const LocalCa &) = delete;
    LocalCa &operator=(const LocalCa &) = delete;

    QString caFile() const;
    QList<QSslCertificate> caCertificates() const;
    QSslConfiguration serverConfiguration() const;    // trusted server cert, HTTP/1.1 only
    QSslConfiguration untrustedConfiguration() const; // self-signed cert, HTTP/1.1 only
    // What a client adds to trust this CA (default configuration plus the CA).
    QSslConfiguration clientConfiguration() const;

private:
    QTemporaryDir _dir;
    QString _caFile;
    QList<QSslCertificate> _ca;
    QSslCertificate _serverCert;
    QSslKey _serverKey;
    QSslCertificate _selfCert;
    QSslKey _selfKey;
};

} // namespace devservice
