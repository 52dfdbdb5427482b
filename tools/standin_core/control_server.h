#pragma once

#include "proxy_server.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QTcpServer;
class QTcpSocket;

// The control interface: HTTP on 127.0.0.1, one request per connection.
// Every request must carry "Authorization: Bearer <secret>"; a wrong or
// missing secret gets 401 and an unknown path 404.
//
// GET /version answers {"version":"standin"}.
// GET /traffic answers a response that never ends (chunked), one line a
// second, as the core does: {"up":N,"down":M}, the bytes the proxy carried
// in that second each way (counted by the proxy: ProxyServer::carried).
class ControlServer : public QObject
{
    Q_OBJECT
public:
    // `carried` is the proxy's count and outlives this server; without one,
    // /traffic reports nothing carried.
    ControlServer(QString secret, int versionStatus, const TrafficCount* carried = nullptr,
                  QObject* parent = nullptr);

    bool listen(quint16 port);
    QString errorString() const;

private:
    void _accept();
    void _handle(QTcpSocket* socket);
    void _reply(QTcpSocket* socket, int status, const QByteArray& body);
    void _openTrafficStream(QTcpSocket* socket);
    // Once a second while a stream is open: the second's bytes to each.
    void _sendTraffic();

    QTcpServer* _server;
    QString _secret;
    int _versionStatus;
    const TrafficCount* _carried;
    QList<QPointer<QTcpSocket>> _trafficStreams;
    TrafficCount _reported; // the count at the last line sent
    QTimer _trafficTimer;
};
