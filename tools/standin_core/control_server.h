#pragma once

#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// The control interface: HTTP on 127.0.0.1, one request per connection.
// GET /version answers {"version":"standin"} when the request carries
// "Authorization: Bearer <secret>"; a wrong or missing secret gets 401 and
// any other path 404.
class ControlServer : public QObject
{
    Q_OBJECT
public:
    ControlServer(QString secret, int versionStatus, QObject* parent = nullptr);

    bool listen(quint16 port);
    QString errorString() const;

private:
    void _accept();
    void _handle(QTcpSocket* socket);
    void _reply(QTcpSocket* socket, int status, const QByteArray& body);

    QTcpServer* _server;
    QString _secret;
    int _versionStatus;
};
