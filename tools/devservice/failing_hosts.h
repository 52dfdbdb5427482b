#pragma once

#include "local_ca.h"

#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace devservice {

class DevService;
class TlsServer;

// Local hosts on 127.0.0.1 that each fail in one way. Every accessor gives a
// "host:port" text to put in place of a service host name.
class FailingHosts : public QObject {
    Q_OBJECT
public:
    explicit FailingHosts(const LocalCa &ca, QObject *parent = nullptr);
    ~FailingHosts() override;

    QString refusedHost() const;   // nothing listens there: the connection is refused
    QString resetHost() const;     // accepts the TCP connection and resets it at once
    QString untrustedHost() const; // TLS with a self-signed certificate; otherwise a normal service
    QString silentHost() const;    // accepts and never sends a byte; keeps the connection open
    QString malformedHost() const; // TLS with the trusted certificate, then an answer that is not HTTP

    DevService *untrustedService() const { return _untrusted; }
    int silentConnections() const; // connections the silent host holds open
    int resetConnections() const { return _resets; }

private:
    QTcpSocket *_refused = nullptr;
    QTcpServer *_reset = nullptr;
    int _resets = 0;
    DevService *_untrusted = nullptr;
    QTcpServer *_silent = nullptr;
    QList<QTcpSocket *> _silentSockets;
    TlsServer *_malformed = nullptr;
};

} // namespace devservice
