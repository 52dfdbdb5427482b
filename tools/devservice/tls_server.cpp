/*
 * Accepts TCP connections, runs the server side of the TLS handshake on each, and hands the socket
 * with its serial number to the callback once it is encrypted. Sockets are children of the server
 * and are deleted after a disconnect or an error, so a callback must not hold a bare pointer
 * beyond that.
 */
#include "tls_server.h"

#include <QPointer>
#include <QSslSocket>

namespace devservice {

TlsServer::TlsServer(const QSslConfiguration &config, Callback onEncrypted, QObject *parent)
    : QTcpServer(parent), _config(config), _onEncrypted(std::move(onEncrypted))
{
}

void TlsServer::incomingConnection(qintptr fd)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        delete socket;
        return;
    }
    // Counted before the handshake, so a connection whose handshake fails still uses up a number.
    const int serial = ++_accepted;
    socket->setSslConfiguration(_config);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
        if (!socket->isEncrypted()) // handshake failed or peer went away during it
            socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QSslSocket::encrypted, this, [this, socket, serial] {
        if (_onEncrypted)
            _onEncrypted(socket, serial);
    });
    socket->startServerEncryption();
}

void TlsServer::dropAll()
{
    const auto sockets = findChildren<QSslSocket *>(Qt::FindDirectChildrenOnly);
    for (QSslSocket *s : sockets) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

} // namespace devservice
