#pragma once

// A port on 127.0.0.1 that refuses connections, for as long as the object
// lives. Its socket is bound and never listens: it holds the port, so no
// other server and no outgoing connection's own end takes the number while
// a test counts on a refusal (a port merely closed again can be).

#include <QHostAddress>
#include <QTcpSocket>

class ClosedPort
{
public:
    ClosedPort() { _socket.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress); }
    bool isValid() const { return _socket.state() == QAbstractSocket::BoundState; }
    quint16 port() const { return _socket.localPort(); }

private:
    QTcpSocket _socket;
};
