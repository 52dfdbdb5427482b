/*
 * Listens on the loopback interface and gives each accepted connection its own session, which
 * reads one request head, connects to the origin and relays bytes until both sockets are closed. A
 * session moves from ReadingHead through Connecting and Relaying to Done, and a failure jumps
 * straight to Done. The sockets' readyRead and bytesWritten signals both drive the two pump
 * methods, which stop while the receiver's write queue is full, so a slow receiver slows its
 * sender. Sessions are children of the server and add to its one traffic count.
 */
#include "proxy_server.h"

#include "http_head.h"
#include "log.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <optional>

namespace {

// Bytes held in memory per direction before reading from the sender pauses.
constexpr qint64 kBufferLimit = 256 * 1024;
// The pumps test the limit before each read, so in a tunnel a queue can pass it by less than one
// chunk: 262143 waiting bytes still allow a read of 65536.
constexpr qint64 kChunk = 64 * 1024;
constexpr int kConnectTimeoutMs = 15000;

struct HostPort
{
    QString host;
    quint16 port = 0;
};

// "host", "host:port", "[v6]" or "[v6]:port".
std::optional<HostPort> splitHostPort(const QByteArray& authority, quint16 defaultPort)
{
    // "[::1]:443" has its closing bracket at index 4, so the host is the 3 characters "::1" and
    // the port text is "443".
    HostPort out;
    QByteArray portText;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            return std::nullopt;
        out.host = QString::fromLatin1(authority.mid(1, close - 1));
        const QByteArray after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(':'))
                return std::nullopt;
            portText = after.mid(1);
        }
    } else {
        // An IPv6 address without brackets is refused, because its last group could not be told
        // from a port.
        const qsizetype colons = authority.count(':');
        if (colons > 1)
            return std::nullopt;
        const qsizetype colon = authority.indexOf(':');
        out.host = QString::fromLatin1(colon >= 0 ? authority.left(colon) : authority);
        if (colon >= 0)
            portText = authority.mid(colon + 1);
    }
    if (out.host.isEmpty())
        return std::nullopt;
    // "host" and "host:" both take the default port.
    if (portText.isEmpty()) {
        out.port = defaultPort;
    } else {
        bool ok = false;
        // The range is checked on the int, before the cast: 65536 would become 0 as a quint16.
        const int port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return std::nullopt;
        out.port = static_cast<quint16>(port);
    }
    // Reached with 0 only when the caller passed 0 as the default, which makes the port mandatory.
    if (out.port == 0)
        return std::nullopt;
    return out;
}

} // namespace

ProxyServer::ProxyServer(bool silent, QObject* parent)
    : QObject(parent)
    , _server(new QTcpServer(this))
    , _silent(silent)
{
    connect(_server, &QTcpServer::newConnection, this, &ProxyServer::_accept);
}

bool ProxyServer::listen(quint16 port)
{
    // On failure the reason is kept in the socket server, where errorString() reads it.
    return _server->listen(QHostAddress::LocalHost, port);
}

QString ProxyServer::errorString() const
{
    return _server->errorString();
}

void ProxyServer::_accept()
{
    // One newConnection signal can stand for several waiting connections, so the queue is emptied
    // until it gives null.
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        if (_silent) {
            // Hold the connection open, read what comes and never answer.
            logInfo(QStringLiteral("proxy: silent, holding a connection"));
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            // No session owns a silent socket, so without this it would stay until the server is
            // destroyed.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        // No pointer is kept: the session deletes itself, and the parent deletes those still open
        // when the server goes.
        new ProxySession(socket, _carried, this);
    }
}

ProxySession::ProxySession(QTcpSocket* client, TrafficCount& carried, QObject* parent)
    : QObject(parent)
    , _client(client)
    , _carried(carried)
{
    // The socket came as a child of the listening server; now it is deleted together with the
    // session.
    _client->setParent(this);
    // With this much unread, Qt stops reading from the system and TCP flow control holds the
    // sender back.
    _client->setReadBufferSize(kBufferLimit);
    connect(_client, &QTcpSocket::readyRead, this, &ProxySession::_onClientData);
    // Written bytes make room in the queue, so a pump that stopped at the limit goes on from here.
    connect(_client, &QTcpSocket::bytesWritten, this, [this] { _pumpToClient(false); });
    connect(_client, &QTcpSocket::disconnected, this, &ProxySession::_onClientClosed);

    _connectTimer.setSingleShot(true);
    _connectTimer.setInterval(kConnectTimeoutMs);
    connect(&_connectTimer, &QTimer::timeout, this, [this] {
        if (_state == State::Connecting)
            _fail(502, QStringLiteral("timed out connecting to %1").arg(_target));
    });

    // Data may already be waiting.
    if (_client->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ProxySession::_onClientData, Qt::QueuedConnection);
}

void ProxySession::_onClientData()
{
    switch (_state) {
    case State::ReadingHead: {
        _buffer += _client->readAll();
        const qsizetype length = headLength(_buffer);
        if (length < 0) {
            if (_buffer.size() > kMaxHeadSize)
                _fail(431, QStringLiteral("request head too large"));
            return;
        }
        const QByteArray head = _buffer.left(length);
        // What came behind the head is the start of the body or early tunnel data. If 120 bytes
        // are buffered and the head takes 100, the last 20 wait here for the origin.
        _toUpstream = _buffer.mid(length);
        _buffer.clear();
        _startRequest(head);
        return;
    }
    case State::Connecting:
        // Hold it until the origin is connected; the read buffer limit
        // pauses the client meanwhile.
        return;
    case State::Relaying:
        _pumpToUpstream();
        return;
    case State::Done:
        // Input after the end is thrown away while the last answer is still being sent.
        _client->readAll();
        return;
    }
}

void ProxySession::_startRequest(const QByteArray& headBytes)
{
    HttpHead head = parseHead(headBytes);
    // Two spaces in a row give an empty extra part, so such a line is refused too.
    const QList<QByteArray> parts = head.startLine.split(' ');
    if (parts.size() != 3 || !parts.at(2).startsWith("HTTP/1.")) {
        _fail(400, QStringLiteral("malformed request line"));
        return;
    }
    const QByteArray& method = parts.at(0);
    const QByteArray& target = parts.at(1);
    const QByteArray& version = parts.at(2);

    std::optional<HostPort> origin;
    if (method == "CONNECT") {
        _tunnel = true;
        // Default port 0 makes "host" alone fail, while "host:443" passes.
        origin = splitHostPort(target, 0);
        if (!origin) {
            _fail(400, QStringLiteral("CONNECT needs host:port"));
            return;
        }
        _target = QString::fromLatin1(target);
        logInfo(QStringLiteral("proxy: CONNECT %1").arg(_target));
    } else {
        static const QByteArray scheme = "http://";
        if (!target.left(scheme.size()).toLower().startsWith(scheme)) {
            _fail(400, QStringLiteral("this is a proxy: send http:// requests in absolute form or use CONNECT"));
            return;
        }
        const QByteArray rest = target.mid(scheme.size());
        qsizetype end = rest.size();
        for (const char stop : {'/', '?', '#'}) {
            const qsizetype at = rest.indexOf(stop);
            if (at >= 0 && at < end)
                end = at;
        }
        QByteArray authority = rest.left(end);
        if (const qsizetype at = authority.lastIndexOf('@'); at >= 0)
            authority = authority.mid(at + 1);
        QByteArray path = rest.mid(end);
        if (const qsizetype hash = path.indexOf('#'); hash >= 0)
            path.truncate(hash);
        if (!path.startsWith('/'))
            path.prepend('/');
        origin = splitHostPort(authority, 80);
        if (!origin) {
            _fail(400, QStringLiteral("bad host in request target"));
            return;
        }

        // Hop-by-hop fields stay here; the origin closes after its response.
        const QList<QByteArray> named = head.value("Connection").split(',');
        for (const QByteArray& name : named) {
            if (!name.trimmed().isEmpty())
                head.remove(name.trimmed());
        }
        for (const char* name : {"Connection", "Proxy-Connection", "Keep-Alive",
                                 "Proxy-Authorization", "Proxy-Authenticate", "Upgrade"})
            head.remove(name);
        if (!head.has("Host"))
            head.append("Host", authority);
        head.append("Connection", "close");
        head.startLine = method + ' ' + path + ' ' + version;
        // Body bytes that came with the head are already in here, so the rewritten head has to go
        // in front of them.
        _toUpstream.prepend(head.serialize());
        _target = QString::fromLatin1(target);
        logInfo(QStringLiteral("proxy: %1 %2").arg(QString::fromLatin1(method), _target));
    }

    // State and signal handlers are set before connectToHost(), so no result of the attempt finds
    // them missing. The timer covers the name lookup as well as the connecting.
    _state = State::Connecting;
    _upstream = new QTcpSocket(this);
    _upstream->setReadBufferSize(kBufferLimit);
    connect(_upstream, &QTcpSocket::connected, this, &ProxySession::_onUpstreamConnected);
    connect(_upstream, &QTcpSocket::errorOccurred, this, &ProxySession::_onUpstreamError);
    connect(_upstream, &QTcpSocket::readyRead, this, [this] { _pumpToClient(false); });
    connect(_upstream, &QTcpSocket::bytesWritten, this, &ProxySession::_pumpToUpstream);
    connect(_upstream, &QTcpSocket::disconnected, this, &ProxySession::_onUpstreamClosed);
    _connectTimer.start();
    _upstream->connectToHost(origin->host, origin->port);
}

void ProxySession::_onUpstreamConnected()
{
    _connectTimer.stop();
    // A session that has ended meanwhile must not go back to relaying.
    if (_state != State::Connecting)
        return;
    // _pumpToUpstream() does nothing in other states, so this comes first. The held bytes are then
    // written before the pump takes newer ones, which keeps their order. The pump is called by
    // hand because readyRead for data that came during Connecting has already been passed over.
    _state = State::Relaying;
    if (_tunnel)
        _writeToClient("HTTP/1.1 200 Connection established\r\n\r\n");
    _writeToUpstream(_toUpstream);
    _toUpstream.clear();
    _pumpToUpstream();
}

void ProxySession::_onUpstreamError()
{
    if (_state == State::Connecting)
        _fail(502, QStringLiteral("cannot reach %1: %2").arg(_target, _upstream->errorString()));
    // Errors on an established connection end in disconnected().
}

void ProxySession::_pumpToUpstream()
{
    if (_state != State::Relaying || !_upstream)
        return;
    // What does not fit stays in the client socket until the origin's bytesWritten calls this
    // again.
    while (_client->bytesAvailable() > 0 && _upstream->bytesToWrite() < kBufferLimit)
        _writeToUpstream(_client->read(kChunk));
}

void ProxySession::_writeToUpstream(const QByteArray& data)
{
    // Counts what the socket took into its queue; a failed write returns -1 and must not reach the
    // unsigned sum.
    const qint64 written = _upstream->write(data);
    if (written > 0)
        _carried.up += quint64(written);
}

void ProxySession::_pumpToClient(bool drain)
{
    if (!_upstream || _state == State::Done)
        return;
    // Draining ignores the limit: the origin is gone and the state turns to Done right after, so
    // no later call would move the rest.
    while (_upstream->bytesAvailable() > 0 && (drain || _client->bytesToWrite() < kBufferLimit)) {
        const QByteArray data = _upstream->read(kChunk);
        // Counted as it comes from the origin: a response head is rewritten
        // on its way, and may be held back until it is whole.
        _carried.down += quint64(data.size());
        _writeToClient(data);
    }
}

void ProxySession::_writeToClient(const QByteArray& data)
{
    // Only a plain response whose head is still incomplete goes on to the code below; tunnel bytes
    // and body bytes pass unchanged.
    if (_tunnel || _responseHeadDone || _state != State::Relaying) {
        _sentToClient += _client->write(data);
        return;
    }
    // Rewrite the response head so the client knows this connection closes
    // after the response.
    _responseHead += data;
    const qsizetype length = headLength(_responseHead);
    if (length < 0) {
        // A head that grows past the limit without an end is passed on as it is, and the rest of
        // the response follows unchanged.
        if (_responseHead.size() > kMaxHeadSize) {
            _responseHeadDone = true;
            _sentToClient += _client->write(_responseHead);
            _responseHead.clear();
        }
        return;
    }
    HttpHead head = parseHead(_responseHead.left(length));
    for (const char* name : {"Connection", "Proxy-Connection", "Keep-Alive"})
        head.remove(name);
    head.append("Connection", "close");
    _responseHeadDone = true;
    // The body bytes that came with the end of the head follow it in the same write.
    _sentToClient += _client->write(head.serialize() + _responseHead.mid(length));
    _responseHead.clear();
}

void ProxySession::_onClientClosed()
{
    if (_upstream) {
        if (_state == State::Relaying) {
            // The client's last bytes are passed on even beyond the limit, since nothing would
            // pump them later. disconnectFromHost() sends the queue before it closes, whereas
            // abort() drops a connection attempt at once.
            _pumpToUpstream();
            _writeToUpstream(_client->readAll());
            _upstream->disconnectFromHost();
        } else {
            _upstream->abort();
        }
    }
    _state = State::Done;
    // Without an upstream socket no further signal would end the session, so the check is made
    // here.
    _maybeFinish();
}

void ProxySession::_onUpstreamClosed()
{
    if (_state == State::Relaying) {
        _pumpToClient(true);
        // The origin closed before its head was complete. If nothing came, the client has been
        // sent nothing yet and can still get a 502; a partial head is handed over unchanged.
        if (!_tunnel && !_responseHeadDone) {
            if (_responseHead.isEmpty()) {
                _fail(502, QStringLiteral("%1 closed the connection without a response").arg(_target));
                _maybeFinish();
                return;
            }
            _sentToClient += _client->write(_responseHead);
            _responseHead.clear();
        }
        _state = State::Done;
        _client->disconnectFromHost();
    }
    _maybeFinish();
}

void ProxySession::_fail(int status, const QString& why)
{
    logError(QStringLiteral("proxy: %1 %2").arg(status).arg(why));
    _connectTimer.stop();
    // Done is set before abort(), so a handler that abort() triggers finds the session ended and
    // does not answer a second time.
    _state = State::Done;
    if (_upstream)
        _upstream->abort();
    _client->write(simpleResponse(status, "text/plain; charset=utf-8", why.toUtf8() + '\n'));
    // Closes only after the queued answer has been written.
    _client->disconnectFromHost();
    _maybeFinish();
}

void ProxySession::_maybeFinish()
{
    if (_finished)
        return;
    // A socket that is still closing counts as open, so its queued bytes are sent before the
    // session goes. An upstream that was never created counts as closed.
    const bool clientOpen = _client->state() != QAbstractSocket::UnconnectedState;
    const bool upstreamOpen = _upstream && _upstream->state() != QAbstractSocket::UnconnectedState;
    if (clientOpen || upstreamOpen)
        return;
    _finished = true;
    // Callers run inside signals of the sockets this object owns, so deleting at once would
    // destroy a socket during its own signal.
    deleteLater();
}
