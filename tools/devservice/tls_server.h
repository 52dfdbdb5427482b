#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>

class QSslSocket;

namespace devservice {

// A TCP server that runs the TLS server handshake on every connection it
// accepts and hands over the socket once it is encrypted. Connections whose
// handshake fails are dropped. Sockets are children of the server.
class TlsServer : public QTcpServer {
public:
    using Callback = std::function<void(QSslSocket *socket, int serial)>;
    TlsServer(const QSslConfiguration &config, Callback onEncrypted, QObject *parent = nullptr);

    int accepted() const { return _accepted; } // TCP connections accepted so far
    void dropAll();                            // aborts every open connection

protected:
    void incomingConnection(qintptr fd) override;

private:
    QSslConfiguration _config;
    Callback _onEncrypted;
    int _accepted = 0;
};

} // namespace devservice
