/*
 * Answers one HTTP request per loopback connection, either with a short JSON body and a close or
 * with an endless chunked stream of traffic counts. Incoming bytes collect in a property of the
 * socket until headLength finds a whole head; _handle then picks the status and passes the socket
 * to _reply or _openTrafficStream. Both mark the socket "answered", so later input on it is thrown
 * away. One timer serves the streams together: it starts with the first and stops at a tick that
 * finds none left.
 */
#include "control_server.h"

#include "http_head.h"
#include "log.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

constexpr int kTrafficPeriodMs = 1000;
// A stream whose reader has stopped reading is dropped once this much waits.
constexpr qint64 kTrafficBacklogLimit = 64 * 1024;

} // namespace

ControlServer::ControlServer(QString secret, int versionStatus, const TrafficCount* carried, QObject* parent)
    : QObject(parent)
    , _server(new QTcpServer(this))
    , _secret(std::move(secret))
    , _versionStatus(versionStatus)
    , _carried(carried)
{
    connect(_server, &QTcpServer::newConnection, this, &ControlServer::_accept);
    _trafficTimer.setInterval(kTrafficPeriodMs);
    // A coarse timer may drift by some percent of its interval; each line is meant to cover one
    // second.
    _trafficTimer.setTimerType(Qt::PreciseTimer);
    connect(&_trafficTimer, &QTimer::timeout, this, &ControlServer::_sendTraffic);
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
    // One newConnection signal can stand for several waiting connections, so the queue is emptied
    // until it gives null.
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
    // A head may come in pieces: "GET /ver" is stored by one call and joined with "sion HTTP/1.1"
    // and the rest by the next.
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
    // Exactly three parts are required, so a doubled space, which yields an empty part, also ends
    // in 400.
    const QList<QByteArray> parts = head.startLine.split(' ');
    if (parts.size() != 3 || !parts.at(2).startsWith("HTTP/1.")) {
        _reply(socket, 400, R"({"message":"bad request"})");
        return;
    }
    const QByteArray& method = parts.at(0);
    QByteArray path = parts.at(1);
    if (const qsizetype q = path.indexOf('?'); q >= 0)
        path.truncate(q);

    // The order of the checks decides the answer: without the secret it is 401 whatever the path,
    // and a POST to an unknown path gets 404, not 405.
    const bool authorized = _secret.isEmpty()
        || head.value("Authorization") == "Bearer " + _secret.toUtf8();
    int status = 200;
    QByteArray body;
    if (!authorized) {
        status = 401;
        body = R"({"message":"Unauthorized"})";
    } else if (path != "/version" && path != "/traffic") {
        status = 404;
        body = R"({"message":"Not Found"})";
    } else if (method != "GET") {
        status = 405;
        body = R"({"message":"Method Not Allowed"})";
    } else if (path == "/traffic") {
        // Logged here because the return below skips the shared log line.
        logInfo(QStringLiteral("control: %1 %2 -> 200, streaming")
                    .arg(QString::fromLatin1(method), QString::fromLatin1(parts.at(1))));
        _openTrafficStream(socket);
        return;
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
    // The close waits until the bytes just written have gone out.
    socket->disconnectFromHost();
}

void ControlServer::_openTrafficStream(QTcpSocket* socket)
{
    socket->setProperty("answered", true);
    socket->setProperty("buffer", QVariant());
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    _trafficStreams.append(socket);
    // A stream that joins while the timer runs shares the current baseline, so its first line may
    // cover time before it joined.
    if (!_trafficTimer.isActive()) {
        // The first line counts from here.
        _reported = _carried ? *_carried : TrafficCount{};
        _trafficTimer.start();
    }
}

void ControlServer::_sendTraffic()
{
    // Read once per tick, so that every stream gets the same figures: with 1500 bytes up at the
    // last line and 1800 now, "up" is 300.
    const TrafficCount now = _carried ? *_carried : TrafficCount{};
    const QByteArray line = "{\"up\":" + QByteArray::number(now.up - _reported.up) + ",\"down\":"
        + QByteArray::number(now.down - _reported.down) + "}\n";
    _reported = now;
    // The chunk size is in hexadecimal and counts the line feed: {"up":300,"down":0} with its line
    // feed is 20 bytes, written as 14.
    const QByteArray chunk = QByteArray::number(line.size(), 16) + "\r\n" + line + "\r\n";
    _trafficStreams.removeIf([&](const QPointer<QTcpSocket>& socket) {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return true;
        if (socket->bytesToWrite() > kTrafficBacklogLimit) {
            logInfo(QStringLiteral("control: a traffic stream is not read, dropping it"));
            socket->abort();
            return true;
        }
        socket->write(chunk);
        return false;
    });
    // Once stopped, the next stream to open takes a fresh baseline, so idle time is not counted in
    // its first line.
    if (_trafficStreams.isEmpty())
        _trafficTimer.stop();
}
