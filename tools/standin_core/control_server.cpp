#include "control_server.h"

#include "http_head.h"
#include "log.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

ControlServer::ControlServer(QString secret, int versionStatus, QObject* parent)
    : QObject(parent)
    , _server(new QTcpServer(this))
    , _secret(std::move(secret))
    , _versionStatus(versionStatus)
{
    connect(_server, &QTcpServer::newConnection, this, &ControlServer::_accept);
}

bool ControlServer::listen(quint16 port)
{
    return _server->listen(QHostAddress::LocalHost, port);
}

QString ControlServer::errorString() const
{
    return _server->errorString();
}

void ControlServer::_accept()
{
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _handle(socket); });
    }
}

void ControlServer::_handle(QTcpSocket* socket)
{
    // Once answered, the connection only waits for its close.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype length = headLength(buffer);
    if (length < 0) {
        if (buffer.size() > kMaxHeadSize)
            _reply(socket, 431, R"({"message":"request head too large"})");
        else
            socket->setProperty("buffer", buffer);
        return;
    }

    const HttpHead head = parseHead(buffer.left(length));
    const QList<QByteArray> parts = head.startLine.split(' ');
    if (parts.size() != 3 || !parts.at(2).startsWith("HTTP/1.")) {
        _reply(socket, 400, R"({"message":"bad request"})");
        return;
    }
    const QByteArray& method = parts.at(0);
    QByteArray path = parts.at(1);
    if (const qsizetype q = path.indexOf('?'); q >= 0)
        path.truncate(q);

    const bool authorized = _secret.isEmpty()
        || head.value("Authorization") == "Bearer " + _secret.toUtf8();
    int status = 200;
    QByteArray body;
    if (!authorized) {
        status = 401;
        body = R"({"message":"Unauthorized"})";
    } else if (path != "/version") {
        status = 404;
        body = R"({"message":"Not Found"})";
    } else if (method != "GET") {
        status = 405;
        body = R"({"message":"Method Not Allowed"})";
    } else if (_versionStatus != 200) {
        status = _versionStatus;
        body = R"({"message":"standin-version-status"})";
    } else {
        body = R"({"version":"standin"})";
    }
    logInfo(QStringLiteral("control: %1 %2 -> %3")
                .arg(QString::fromLatin1(method), QString::fromLatin1(parts.at(1)))
                .arg(status));
    _reply(socket, status, body);
}

void ControlServer::_reply(QTcpSocket* socket, int status, const QByteArray& body)
{
    socket->setProperty("answered", true);
    socket->setProperty("buffer", QVariant());
    socket->write(simpleResponse(status, "application/json", body));
    socket->disconnectFromHost();
}
