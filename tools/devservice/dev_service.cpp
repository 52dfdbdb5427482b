/*
 * Serves a small JSON API over TLS on the local machine, with accounts, nodes, devices and replies
 * that the caller sets up. An accepted socket gets a Connection, which cuts requests out of the
 * decrypted bytes, records them in the service and asks _answer for the reply. A custom handler
 * goes first there, then replies fixed per method and path, then the built-in routes. A connection
 * answers one request at a time, and the setters change state that later answers read, so what a
 * client sees depends on when they are called. Requests that cannot be parsed get an error reply
 * and a closed connection, and are not recorded.
 */
#include "dev_service.h"

#include "tls_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTimer>

namespace devservice {
namespace {

// 1,048,576 bytes; a request of exactly this size still passes, one byte more gets 413.
constexpr qsizetype kMaxRequest = 1024 * 1024; // head and body together

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // The punctuation HTTP allows in a token besides letters and digits.
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Used for methods and header names. As a token holds no space or colon, "Host : x" is refused.
bool isToken(QByteArrayView s)
{
    if (s.isEmpty())
        return false;
    for (char c : s)
        if (!isTokenChar(c))
            return false;
    return true;
}

bool isValidTarget(QByteArrayView s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        // char may be signed: the byte 0xE4 would then be -28 and fall under the 0x20 test.
        // Unsigned, bytes above 0x7f pass, so raw UTF-8 in a target is accepted.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // A status outside the list still needs some phrase to form a status line; the number is what
    // clients go by.
    default: return "Status";
    }
}

// Keys look like "GET /api/v1/me". Methods are tokens without spaces, so the first space separates
// the two parts. Case matters in both.
QByteArray routeKey(const QByteArray &method, const QByteArray &path) { return method + ' ' + path; }

// Query members of a raw query text, values percent-decoded as UTF-8.
QHash<QString, QString> parseQuery(const QByteArray &query)
{
    QHash<QString, QString> out;
    for (const QByteArray &part : query.split('&')) {
        if (part.isEmpty())
            continue;
        // Splits at the first "=", so later ones belong to the value; a member without "=" has an
        // empty value.
        const qsizetype eq = part.indexOf('=');
        const QByteArray k = eq < 0 ? part : part.left(eq);
        const QByteArray v = eq < 0 ? QByteArray() : part.mid(eq + 1);
        const QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(k));
        // The first of several equal keys wins: "a=1&a=2&b" gives a as "1" and b as empty. Keys
        // are compared after decoding. A "+" stays a plus sign.
        if (!out.contains(key))
            out.insert(key, QString::fromUtf8(QByteArray::fromPercentEncoding(v)));
    }
    return out;
}

std::optional<nlohmann::json> parseJsonObject(const QByteArray &body)
{
    // Parses without exceptions: bad JSON comes back as a discarded value, and the caller gets
    // nullopt just as for an array or a number.
    nlohmann::json j = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    return j;
}

std::string str(const QString &s) { return s.toStdString(); }

} // namespace

QByteArray toJsonBytes(const nlohmann::json &value)
{
    // Compact output. Bytes that are not valid UTF-8 are replaced by U+FFFD, where the default
    // handling would throw.
    const std::string s = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Status is the HTTP status and code the service's own result in the body; they can differ, as
// with a refused login sent as 200 with code 1001.
CannedReply envelope(int status, int code, const QString &message, nlohmann::json data)
{
    nlohmann::json j = {{"code", code}, {"message", str(message)}, {"data", std::move(data)}};
    return CannedReply{status, toJsonBytes(j), "application/json"};
}

QByteArray RecordedRequest::header(QByteArrayView name) const
{
    // Returns the first match when a header is repeated. An absent header and one with an empty
    // value both give empty bytes; hasHeader tells them apart.
    for (const auto &h : headers)
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool RecordedRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &h : headers)
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// One HTTP/1.1 connection: parses requests one after the other from the
// decrypted stream and answers them in order.
class DevService::Connection : public QObject {
public:
    // The socket is the parent, so the connection is deleted along with it.
    Connection(DevService *service, QSslSocket *socket, int serial)
        : QObject(socket), _service(service), _socket(socket), _serial(serial)
    {
        connect(socket, &QSslSocket::readyRead, this, &Connection::_onReadyRead);
        _onReadyRead(); // data that arrived with the end of the handshake
    }

private:
    void _onReadyRead()
    {
        // Read even while closing, so that late bytes are taken off the socket and dropped.
        const QByteArray data = _socket->readAll();
        if (_closing)
            return;
        _buf += data;
        _process();
    }

    void _process()
    {
        // While an answer is pending, new bytes merely collect in the buffer; _finish calls back
        // here to take them up.
        while (!_busy && !_closing) {
            if (!_parseOne())
                return;
        }
    }

    // Takes one complete request from the buffer and starts its answer.
    // Returns false when more bytes are needed or the connection is closing.
    bool _parseOne()
    {
        // The request line can be judged as soon as it is complete.
        const qsizetype firstEol = _buf.indexOf('\n');
        if (firstEol < 0) {
            if (_buf.size() > kMaxRequest)
                _fail(413, QStringLiteral("请求过大"));
            return false;
        }
        QByteArray requestLine = _buf.left(firstEol);
        if (requestLine.endsWith('\r'))
            requestLine.chop(1);
        // Single spaces must separate exactly three parts: "GET  / HTTP/1.1" with two spaces
        // splits into four and gets 400.
        const QList<QByteArray> parts = requestLine.split(' ');
        if (parts.size() != 3 || !isToken(parts[0]) || !isValidTarget(parts[1])
            || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
            _fail(400, QStringLiteral("请求格式错误"));
            return false;
        }

        qsizetype headEnd = _buf.indexOf("\r\n\r\n");
        qsizetype sepLen = 4;
        const qsizetype lfEnd = _buf.indexOf("\n\n");
        // A head may end with CRLF CRLF or with two bare line feeds. The earlier one counts, so a
        // blank line inside the body is not taken for the end of the head.
        if (lfEnd >= 0 && (headEnd < 0 || lfEnd < headEnd)) {
            headEnd = lfEnd;
            sepLen = 2;
        }
        if (headEnd < 0) {
            if (_buf.size() > kMaxRequest)
                _fail(413, QStringLiteral("请求过大"));
            return false;
        }
        if (headEnd + sepLen > kMaxRequest) {
            _fail(413, QStringLiteral("请求过大"));
            return false;
        }

        RecordedRequest req;
        req.connection = _serial;
        req.method = parts[0];
        req.target = parts[1];
        const qsizetype q = req.target.indexOf('?');
        req.path = q < 0 ? req.target : req.target.left(q);
        req.query = q < 0 ? QByteArray() : req.target.mid(q + 1);
        const bool http10 = parts[2] == "HTTP/1.0";

        const QList<QByteArray> lines = _buf.mid(firstEol + 1, headEnd - firstEol - 1).split('\n');
        qint64 contentLength = 0;
        bool haveLength = false;
        for (QByteArray line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.isEmpty())
                continue;
            const qsizetype colon = line.indexOf(':');
            // Refuses lines without a colon or with an empty name, and also folded lines, since a
            // leading space is no token character.
            if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
                _fail(400, QStringLiteral("请求头格式错误"));
                return false;
            }
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            req.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok);
                // Overflow makes ok false. The digit check is needed besides toLongLong, which
                // accepts a sign such as "+5". A repeated header passes if both give the same
                // number.
                if (!ok || n < 0 || value.isEmpty() || (haveLength && n != contentLength)
                    || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    _fail(400, QStringLiteral("Content-Length 无效"));
                    return false;
                }
                contentLength = n;
                haveLength = true;
            } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
                // Chunked bodies are not decoded, so the end of such a body would be unknown;
                // whatever the header's value, the client is asked for a length.
                _fail(411, QStringLiteral("请提供 Content-Length"));
                return false;
            }
        }
        // The length is compared alone first, so the sum after it cannot overflow. With 200 bytes
        // of head and separator, the body may have 1,048,376 bytes.
        if (contentLength > kMaxRequest || headEnd + sepLen + contentLength > kMaxRequest) {
            _fail(413, QStringLiteral("请求过大"));
            return false;
        }
        const qsizetype total = headEnd + sepLen + qsizetype(contentLength);
        // Nothing has been removed yet; the head is parsed again from the start when more bytes
        // arrive.
        if (_buf.size() < total)
            return false; // body not complete yet
        req.body = _buf.mid(headEnd + sepLen, qsizetype(contentLength));
        // Bytes past this request stay in the buffer as the start of the next: a head of 120, a
        // separator of 4 and a body of 10 remove 134.
        _buf.remove(0, total);

        const QByteArray connHeader = req.header("Connection").toLower();
        // HTTP/1.0 closes unless the client asks to keep the connection; HTTP/1.1 keeps it unless
        // the client asks to close.
        bool keepAlive = http10 ? connHeader.contains("keep-alive") : !connHeader.contains("close");
        const bool head = req.method == "HEAD";

        _busy = true;
        // Recorded before it is answered, so a slot on requestRecorded can look it up by index and
        // still change the reply it will get.
        _service->_requests.append(req);
        const int index = int(_service->_requests.size()) - 1;
        QPointer<Connection> self(this);
        emit _service->requestRecorded(index);
        // A slot may have dropped this connection. The guard pointer must be tested before a
        // member is touched.
        if (!self || !_socket->isOpen())
            return false;
        CannedReply reply = _service->_answer(req);
        // Read after the answer was chosen, so a handler can still set the delay for its own
        // request.
        const int delay = _service->_delayMs;
        if (delay > 0) {
            // With this as context the timer does nothing once the connection is deleted. _busy
            // stays set meanwhile, which keeps the answers in order.
            QTimer::singleShot(delay, this, [this, reply, keepAlive, head] { _respond(reply, keepAlive, head); });
        } else {
            _respond(reply, keepAlive, head);
        }
        return false; // the next request is taken up once this one is answered
    }

    // The body length is passed in rather than taken from what is written, because a HEAD reply
    // states the size of a body it leaves out.
    QByteArray _head(const CannedReply &r, qsizetype bodyLength, bool keepAlive) const
    {
        QByteArray h = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) + "\r\n";
        h += "Server: brivane-devservice\r\n";
        if (!r.contentType.isEmpty())
            h += "Content-Type: " + r.contentType + "\r\n";
        for (const auto &[name, value] : r.headers)
            h += name + ": " + value + "\r\n";
        h += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
        h += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        h += "\r\n";
        return h;
    }

    void _respond(const CannedReply &r, bool keepAlive, bool headOnly)
    {
        const QByteArray body = headOnly ? QByteArray() : r.body;
        _socket->write(_head(r, r.body.size(), keepAlive));
        const int trickle = _service->_trickleMs;
        if (trickle <= 0 || body.isEmpty()) {
            _socket->write(body);
            _finish(keepAlive);
            return;
        }
        // The head has gone out at once; the body follows one byte per interval, so 5 bytes at 100
        // ms take about half a second. The interval is fixed here, and a later setTrickle affects
        // later replies.
        auto *timer = new QTimer(this);
        timer->setInterval(trickle);
        // Shared because the lambda holds its captures as constants, yet the position must advance
        // from one tick to the next.
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, this, [this, timer, body, sent, keepAlive] {
            _socket->write(body.mid(*sent, 1));
            if (++*sent >= body.size()) {
                timer->stop();
                timer->deleteLater();
                _finish(keepAlive);
            }
        });
        timer->start();
    }

    void _finish(bool keepAlive)
    {
        if (!keepAlive) {
            _closing = true;
            // Pending bytes are still written before the socket disconnects.
            _socket->disconnectFromHost();
            return;
        }
        _busy = false;
        // Further requests may already be waiting; start them from the event loop.
        QTimer::singleShot(0, this, [this] { _process(); });
    }

    // Ends the connection after an error, since the start of the next request can no longer be
    // told. The same number serves as HTTP status and envelope code.
    void _fail(int status, const QString &message)
    {
        _closing = true;
        _buf.clear();
        const CannedReply r = envelope(status, status, message);
        _socket->write(_head(r, r.body.size(), false) + r.body);
        _socket->disconnectFromHost();
    }

    DevService *_service;
    QSslSocket *_socket;
    // Number given at accept time and copied into the records, so requests on one reused
    // connection can be told from those on several.
    int _serial;
    QByteArray _buf;
    // Set from the recording of a request until its answer is fully handed to the socket.
    bool _busy = false;
    // Final: once set, nothing more is parsed on this connection.
    bool _closing = false;
};

DevService::DevService(const LocalCa &ca, QObject *parent) : DevService(ca.serverConfiguration(), parent) {}

DevService::DevService(const QSslConfiguration &tls, QObject *parent)
    : QObject(parent),
      _server(new TlsServer(tls, [this](QSslSocket *s, int serial) { _accept(s, serial); }, this)),
      _yaml(defaultConfigYaml())
{
}

// Drops the connections while the members they reach through the service still exist; child
// objects are deleted only later, in the QObject destructor.
DevService::~DevService() { _server->dropAll(); }

// Asks for the IPv4 loopback address, so other machines cannot connect.
bool DevService::listen(quint16 port) { return _server->listen(QHostAddress(QHostAddress::LocalHost), port); }
quint16 DevService::port() const { return _server->serverPort(); }
QString DevService::hostPort() const { return QStringLiteral("localhost:%1").arg(port()); }

void DevService::close()
{
    _server->close();
    _server->dropAll();
}

// A reference to the live list: it grows with new requests, and indexes sent by requestRecorded
// lose their meaning after clearRequests.
const QList<RecordedRequest> &DevService::requests() const { return _requests; }
void DevService::clearRequests() { _requests.clear(); }
int DevService::connectionCount() const { return _server->accepted(); }

void DevService::addAccount(const QString &email, const QString &password, const QString &token, nlohmann::json meData)
{
    QString t = token;
    // Without a token one is made: "tok-" and 16 hexadecimal digits, padded with zeros on the
    // left.
    if (t.isEmpty())
        t = QStringLiteral("tok-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    for (Account &a : _accounts) {
        // Adding a known e-mail replaces the account, so its former token stops working unless it
        // is passed again.
        if (a.email == email) {
            a = Account{email, password, t, std::move(meData)};
            return;
        }
    }
    _accounts.append(Account{email, password, t, std::move(meData)});
}

void DevService::setMeData(const QString &email, nlohmann::json meData)
{
    // An e-mail without an account changes nothing.
    for (Account &a : _accounts)
        if (a.email == email)
            a.me = meData;
}

void DevService::setNodes(nlohmann::json nodesArray) { _nodes = std::move(nodesArray); }
void DevService::setConfigYaml(const QString &yaml) { _yaml = yaml; }
void DevService::setKickedOldOnRegister(bool on) { _kickedOld = on; }
void DevService::setNextDeviceId(qint64 id) { _nextDeviceId = id; }

void DevService::addDevice(qint64 peerId)
{
    if (!_devices.contains(peerId))
        _devices.append(peerId);
}

bool DevService::hasDevice(qint64 peerId) const { return _devices.contains(peerId); }
QList<qint64> DevService::devices() const { return _devices; }
// Independent of the device list: a refused id stays registered and is accepted again after
// acceptDevice.
void DevService::refuseDevice(qint64 peerId, const QString &message) { _refused.insert(peerId, message); }
void DevService::acceptDevice(qint64 peerId) { _refused.remove(peerId); }

void DevService::setReply(const QByteArray &method, const QByteArray &path, CannedReply reply)
{
    // A second reply for the same method and path replaces the first. The path is matched without
    // its query.
    _replies.insert(routeKey(method, path), std::move(reply));
}

void DevService::clearReplies() { _replies.clear(); }

void DevService::setHandler(std::function<std::optional<CannedReply>(const RecordedRequest &)> handler)
{
    // An empty function removes the handler.
    _handler = std::move(handler);
}

void DevService::setTrickle(int intervalMs) { _trickleMs = qMax(0, intervalMs); }
void DevService::setResponseDelay(int ms) { _delayMs = qMax(0, ms); }

void DevService::_accept(QSslSocket *socket, int serial)
{
    new Connection(this, socket, serial);
}

CannedReply DevService::_answer(const RecordedRequest &req)
{
    if (_handler) {
        try {
            // nullopt means the handler passes, and the request goes on to the fixed replies and
            // the routes.
            if (auto r = _handler(req))
                return *r;
        } catch (const std::exception &e) {
            return envelope(500, 500, QStringLiteral("服务器内部错误：%1").arg(QString::fromUtf8(e.what())));
        }
    }
    const auto it = _replies.constFind(routeKey(req.method, req.path));
    if (it != _replies.constEnd())
        return *it;
    try {
        return _route(req);
    } catch (const std::exception &e) {
        return envelope(500, 500, QStringLiteral("服务器内部错误：%1").arg(QString::fromUtf8(e.what())));
    }
}

// The result points into the account list and holds only until that list changes. Scheme and token
// are both compared with case.
const DevService::Account *DevService::_authorised(const RecordedRequest &req) const
{
    const QByteArray auth = req.header("Authorization");
    if (!auth.startsWith("Bearer "))
        return nullptr;
    const QString token = QString::fromUtf8(auth.mid(7).trimmed());
    if (token.isEmpty())
        return nullptr;
    for (const Account &a : _accounts)
        if (a.token == token)
            return &a;
    return nullptr;
}

CannedReply DevService::_route(const RecordedRequest &req)
{
    const QByteArray &m = req.method;
    const QByteArray &p = req.path;
    const CannedReply notLoggedIn = envelope(401, 401, QStringLiteral("请先登录"));

    if (m == "POST" && p == "/api/v1/auth/login") {
        const auto body = parseJsonObject(req.body);
        if (!body)
            return envelope(400, 400, QStringLiteral("请求格式错误"));
        const auto email = body->find("email");
        const auto password = body->find("password");
        if (email == body->end() || password == body->end() || !email->is_string() || !password->is_string())
            return envelope(400, 400, QStringLiteral("请输入邮箱和密码"));
        const QString e = QString::fromStdString(email->get<std::string>());
        const QString pw = QString::fromStdString(password->get<std::string>());
        for (const Account &a : _accounts) {
            if (a.email.compare(e, Qt::CaseInsensitive) == 0 && a.password == pw) {
                nlohmann::json j = {{"code", 0}, {"message", "ok"}, {"token", str(a.token)},
                                    {"data", {{"email", str(a.email)}}}};
                return CannedReply{200, toJsonBytes(j), "application/json"};
            }
        }
        // A wrong password is not an HTTP error: the client must look at the code in the body. An
        // unknown e-mail gives the same reply.
        return envelope(200, 1001, QStringLiteral("邮箱或密码错误"));
    }

    if (m == "GET" && p == "/api/v1/me") {
        const Account *a = _authorised(req);
        if (!a)
            return notLoggedIn;
        return envelope(200, 0, QStringLiteral("ok"), a->me);
    }

    if (m == "GET" && p == "/api/v1/nodes") {
        if (!_authorised(req))
            return notLoggedIn;
        return envelope(200, 0, QStringLiteral("ok"), _nodes);
    }

    if (m == "POST" && p == "/api/v1/devices") {
        if (!_authorised(req))
            return notLoggedIn;
        const auto body = parseJsonObject(req.body);
        if (!body)
            return envelope(400, 400, QStringLiteral("请求格式错误"));
        qint64 id = _nextDeviceId++;
        // Skips ids already taken: with 5 and 6 registered and the counter at 5, the device gets 7
        // and the counter stands at 8.
        while (_devices.contains(id))
            id = _nextDeviceId++;
        _devices.append(id);
        // Braced pairs that begin with a string become a JSON object here, not an array.
        return envelope(200, 0, QStringLiteral("ok"), {{"id", id}, {"kickedOld", _kickedOld}});
    }

    if (m == "GET" && p == "/api/v1/client/config") {
        if (!_authorised(req))
            return notLoggedIn;
        const auto query = parseQuery(req.query);
        bool ok = false;
        // A missing or non-numeric peerId leaves ok false and ends in the 404 below.
        const qint64 peerId = query.value(QStringLiteral("peerId")).toLongLong(&ok);
        const QString region = query.value(QStringLiteral("region"));
        // Tested before the device list, so a refused id gets its message with 403 even if it was
        // not registered.
        if (ok && _refused.contains(peerId))
            return envelope(403, 403, _refused.value(peerId));
        if (!ok || !_devices.contains(peerId))
            return envelope(404, 404, QStringLiteral("设备不存在，请重新注册"));
        return envelope(200, 0, QStringLiteral("ok"),
                        {{"yaml", str(_yaml)}, {"region", str(region)}, {"peerId", peerId}});
    }

    // Also reached when the path is known but the method is not.
    return envelope(404, 404, QStringLiteral("接口不存在"));
}

QString DevService::defaultConfigYaml()
{
    return QStringLiteral(
        "mixed-port: 7890\n"
        "allow-lan: false\n"
        "mode: rule\n"
        "log-level: warning\n"
        "ipv6: false\n"
        "dns:\n"
        "  enable: true\n"
        "  nameserver:\n"
        "    - 223.5.5.5\n"
        "    - 119.29.29.29\n"
        "proxies:\n"
        "  - name: \"香港 01\"\n"
        "    type: trojan\n"
        "    server: hk01.example.invalid\n"
        "    port: 443\n"
        "    password: dev-password\n"
        "    sni: hk01.example.invalid\n"
        "    udp: true\n"
        "  - name: \"日本 01\"\n"
        "    type: trojan\n"
        "    server: jp01.example.invalid\n"
        "    port: 443\n"
        "    password: dev-password\n"
        "    sni: jp01.example.invalid\n"
        "    udp: true\n"
        "proxy-groups:\n"
        "  - name: PROXY\n"
        "    type: select\n"
        "    proxies:\n"
        "      - \"香港 01\"\n"
        "      - \"日本 01\"\n"
        "rules:\n"
        "  - GEOIP,LAN,DIRECT\n"
        "  - GEOIP,CN,DIRECT\n"
        "  - MATCH,PROXY\n");
}

// Sample data in the shape the "me" route returns under "data".
nlohmann::json DevService::demoMeData()
{
    return {
        {"email", "demo@brivane.test"},
        {"inviteCode", "BRV8K2Q"},
        {"subscription",
         {{"status", "active"}, {"plan", "季度套餐"}, {"expiresAt", "2031-06-30T23:59:59+08:00"}, {"subscriber", true}}},
        {"announcement", "欢迎使用 Brivane VPN！本周六 02:00-04:00 进行例行维护。"},
        {"trialBanner", "新用户可领取 3 天体验卡"},
    };
}

nlohmann::json DevService::manyNodes(int count)
{
    const char *flags[] = {"🇭🇰", "🇯🇵", "🇸🇬", "🇺🇸", "🇩🇪"};
    nlohmann::json nodes = nlohmann::json::array();
    // Values repeat with the index: entry 0 has delay 20 and load 0, entry 250 has delay 20 again
    // but load 50. Delays run from 20 to 269, loads from 0 to 99, and a count of zero gives an
    // empty array.
    for (int i = 0; i < count; ++i) {
        nodes.push_back({{"name", "节点 " + std::to_string(i + 1)}, {"flag", flags[i % 5]}, {"region", "亚洲"},
                         {"isReal", true}, {"delay", 20 + i % 250}, {"load", i % 100},
                         {"bandwidth", 1000}, {"uptime", 99.5}});
    }
    return nodes;
}

nlohmann::json DevService::demoNodes()
{
    // A region row has isReal false and zero figures. Its name is the value that the node rows
    // carry in "region", which ties them together.
    auto region = [](const char *name, const char *flag, const char *region) {
        return nlohmann::json{{"name", name}, {"flag", flag}, {"region", region}, {"isReal", false},
                              {"delay", 0},   {"load", 0},    {"bandwidth", 0},  {"uptime", 0}};
    };
    auto node = [](const char *name, const char *flag, const char *region, int delay, int load, int bandwidth,
                   double uptime) {
        return nlohmann::json{{"name", name},   {"flag", flag},       {"region", region},
                              {"isReal", true}, {"delay", delay},     {"load", load},
                              {"bandwidth", bandwidth}, {"uptime", uptime}};
    };
    return nlohmann::json::array({
        region("亚洲", "🌏", "亚洲"),
        region("欧洲", "🇪🇺", "欧洲"),
        region("北美", "🌎", "北美"),
        node("香港 01", "🇭🇰", "亚洲", 38, 42, 1000, 99.9),
        node("日本 东京 01", "🇯🇵", "亚洲", 61, 35, 1000, 99.8),
        node("新加坡 01", "🇸🇬", "亚洲", 74, 58, 500, 99.5),
        node("德国 法兰克福 01", "🇩🇪", "欧洲", 182, 21, 1000, 99.7),
        node("美国 洛杉矶 01", "🇺🇸", "北美", 156, 67, 2000, 99.6),
    });
}

} // namespace devservice
