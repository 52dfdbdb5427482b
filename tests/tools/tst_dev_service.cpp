// The local service stand-in, seen by a plain QNetworkAccessManager.
#include "dev_service.h"
#include "failing_hosts.h"
#include "local_ca.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>

#include <memory>

using namespace devservice;
using nlohmann::json;

namespace {

// What one finished request left behind. A status of 0 means that no HTTP status line arrived, so
// error has to tell why. A wrong password, by contrast, sets no error and shows only in the JSON
// body.
struct Result {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    // Parses with exceptions turned off: a body that is not JSON gives a discarded value, and
    // indexing that with a key throws. In a valid object a missing key reads as null, so JCOMPARE
    // fails and prints null.
    json answer() const { return json::parse(body.constBegin(), body.constEnd(), nullptr, false); }
};

} // namespace

// Compares a JSON value with an expected one and shows the actual value on failure.
#define JCOMPARE(actual, expected) \
    QVERIFY2((actual) == json(expected), ((actual).dump(-1, ' ', false, json::error_handler_t::replace)).c_str())

// init() gives each test its own service and network manager; the certificate authority is made
// once and shared. Requests are built by request() and sent by get() or post(), which block in
// run() until the reply ends. They therefore reach the service one at a time and in the written
// order, which the checks on requests() rely on.
class TestDevService : public QObject {
    Q_OBJECT

private:
    // Declared first and so destroyed last, after the service and the client that were set up from
    // it.
    std::unique_ptr<LocalCa> _ca;
    std::unique_ptr<DevService> _svc;
    std::unique_ptr<QNetworkAccessManager> _nam;

    // host already carries the port, and pathAndQuery must come percent-encoded. An empty token
    // leaves the Authorization header out, which is how a test asks anonymously.
    QNetworkRequest request(const QString &host, const QString &pathAndQuery, const QByteArray &token = {})
    {
        // One arg() call fills both markers in a single pass, so percent sequences inside the
        // inserted path are left alone.
        QNetworkRequest r(QUrl(QStringLiteral("https://%1%2").arg(host, pathAndQuery)));
        r.setSslConfiguration(_ca->clientConfiguration());
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        if (!token.isEmpty())
            r.setRawHeader("Authorization", "Bearer " + token);
        return r;
    }

    // Spins an event loop until the reply finishes. After 20 seconds the reply is aborted, so a
    // stuck request comes back as an error instead of hanging the test. The reply is released
    // here; callers keep only the copied Result.
    Result run(QNetworkReply *reply, bool ignoreSsl = false)
    {
        // Has to happen before the event loop runs, because the handshake, and with it the
        // certificate errors, comes up only inside the wait below.
        if (ignoreSsl)
            reply->ignoreSslErrors();
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(20000))
            reply->abort();
        Result r;
        r.error = reply->error();
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An aborted reply may be closed already, and reading a closed device only produces a
        // warning.
        if (reply->isOpen())
            r.body = reply->readAll();
        reply->deleteLater();
        return r;
    }

    Result get(const QNetworkRequest &r) { return run(_nam->get(r)); }
    Result post(const QNetworkRequest &r, const json &body) { return run(_nam->post(r, toJsonBytes(body))); }

    // Sends raw bytes over TLS and returns whatever comes back until the server closes.
    QByteArray rawExchange(const QByteArray &bytes)
    {
        QSslSocket s;
        s.setSslConfiguration(_ca->clientConfiguration());
        QSignalSpy encrypted(&s, &QSslSocket::encrypted);
        QSignalSpy closed(&s, &QSslSocket::disconnected);
        s.connectToHostEncrypted(QStringLiteral("localhost"), _svc->port());
        // The returned text matches no expected status line, so a failed handshake shows up as the
        // actual value in the caller's message.
        if (!encrypted.wait(10000))
            return "no handshake";
        s.write(bytes);
        QByteArray got;
        connect(&s, &QSslSocket::readyRead, this, [&] { got += s.readAll(); });
        // Waits for the server to close, at most 10 seconds. If it stays open, the caller still
        // gets what was collected until then.
        closed.wait(10000);
        got += s.readAll();
        return got;
    }

private slots:
    void initTestCase()
    {
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        _ca = std::make_unique<LocalCa>();
    }

    void init()
    {
        // A new service per test starts with no recorded requests and numbers its connections from
        // 1 again, which the exact counts below depend on.
        _svc = std::make_unique<DevService>(*_ca);
        _svc->addAccount(QStringLiteral("demo@brivane.test"), QStringLiteral("brivane-demo"), QStringLiteral("tok-1"),
                         DevService::demoMeData());
        _svc->setNodes(DevService::demoNodes());
        QVERIFY(_svc->listen());
        _nam = std::make_unique<QNetworkAccessManager>();
        _nam->setProxy(QNetworkProxy::NoProxy);
    }

    void cleanup()
    {
        // The client goes first, so that its kept-alive connections are dropped while the service
        // still exists.
        _nam.reset();
        _svc.reset();
    }

    void loginAndMe()
    {
        const QString host = _svc->hostPort();
        // A wrong password is an answer of the API, not an HTTP failure: there is no network
        // error, and the refusal is code 1001 in the body.
        Result bad = post(request(host, "/api/v1/auth/login"), {{"email", "demo@brivane.test"}, {"password", "x"}});
        QCOMPARE(bad.error, QNetworkReply::NoError);
        JCOMPARE(bad.answer()["code"], 1001);
        JCOMPARE(bad.answer()["message"], "邮箱或密码错误");

        Result login = post(request(host, "/api/v1/auth/login"),
                            {{"email", "demo@brivane.test"}, {"password", "brivane-demo"}});
        JCOMPARE(login.answer()["code"], 0);
        const std::string token = login.answer()["token"].get<std::string>();
        QCOMPARE(token, "tok-1");

        Result me = get(request(host, "/api/v1/me", QByteArray::fromStdString(token)));
        JCOMPARE(me.answer()["code"], 0);
        JCOMPARE(me.answer()["data"]["subscription"]["status"], "active");

        Result anonymous = get(request(host, "/api/v1/me"));
        QCOMPARE(anonymous.status, 401);
        JCOMPARE(anonymous.answer()["message"], "请先登录");

        const RecordedRequest &first = _svc->requests().first();
        QCOMPARE(first.method, QByteArray("POST"));
        QCOMPARE(first.path, QByteArray("/api/v1/auth/login"));
        QCOMPARE(first.header("content-type"), QByteArray("application/json"));
        // Refused requests are recorded as well: two logins and two calls of /me make four.
        QCOMPARE(_svc->requests().size(), 4);
    }

    void config_data()
    {
        QTest::addColumn<QString>("refusal"); // empty: not refused
        QTest::addColumn<bool>("registered");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("messagePart");
        QTest::newRow("accepted") << QString() << true << 0 << QString();
        // Nothing is registered in this row, so config() asks for peer 5, an id the service never
        // gave out.
        QTest::newRow("unknown") << QString() << false << 404 << QStringLiteral("设备不存在");
        QTest::newRow("paused") << QStringLiteral("设备已暂停使用") << true << 403 << QStringLiteral("暂停");
        QTest::newRow("limit") << QStringLiteral("在线设备已达上限") << true << 403 << QStringLiteral("已达上限");
    }

    void config()
    {
        QFETCH(QString, refusal);
        QFETCH(bool, registered);
        QFETCH(int, code);
        QFETCH(QString, messagePart);
        const QString host = _svc->hostPort();
        // Fixes the id of the next registration, so that the answer can be compared with 77.
        _svc->setNextDeviceId(77);
        _svc->setKickedOldOnRegister(true);
        qint64 peer = 5;
        if (registered) {
            Result reg = post(request(host, "/api/v1/devices", "tok-1"), {{"name", "我的设备"}});
            JCOMPARE(reg.answer()["data"]["id"], 77);
            JCOMPARE(reg.answer()["data"]["kickedOld"], true);
            peer = 77;
        }
        // The refusal is tied to the peer id, so it can be set only once the registration has
        // settled which id is used.
        if (!refusal.isEmpty())
            _svc->refuseDevice(peer, refusal);
        // The encoded region contains %9, which arg() also sees as a marker. It replaces only the
        // lowest number, %1, so the region survives unchanged.
        Result cfg = get(request(host, QStringLiteral("/api/v1/client/config?peerId=%1&region=%E4%BA%9A%E6%B4%B2").arg(peer),
                                 "tok-1"));
        const json a = cfg.answer();
        JCOMPARE(a["code"], code);
        if (code == 0) {
            JCOMPARE(a["data"]["region"], "亚洲");
            JCOMPARE(a["data"]["peerId"], peer);
            QVERIFY(a["data"]["yaml"].get<std::string>().starts_with("mixed-port: 7890\n"));
        } else {
            QVERIFY(QString::fromStdString(a["message"].get<std::string>()).contains(messagePart));
        }
        // The query is recorded as it was sent, still percent-encoded, while the answer above
        // holds the decoded region.
        QCOMPARE(_svc->requests().last().query, QByteArray("peerId=") + QByteArray::number(peer)
                                                     + "&region=%E4%BA%9A%E6%B4%B2");
    }

    void keepAliveNumbersConnections()
    {
        const QString host = _svc->hostPort();
        get(request(host, "/api/v1/nodes", "tok-1"));
        get(request(host, "/api/v1/nodes", "tok-1"));
        // The third request still travels on connection 1 but asks for it to be closed afterwards,
        // so the fourth has to open connection 2.
        QNetworkRequest closing = request(host, "/api/v1/nodes", "tok-1");
        closing.setRawHeader("Connection", "close");
        get(closing);
        get(request(host, "/api/v1/nodes", "tok-1"));
        QList<int> seen;
        for (const RecordedRequest &r : _svc->requests())
            seen << r.connection;
        QCOMPARE(seen, (QList<int>{1, 1, 1, 2}));
    }

    void overrides()
    {
        const QString host = _svc->hostPort();
        _svc->setReply("GET", "/api/v1/me", CannedReply{500, "<html>oops</html>", "text/html"});
        // Returning nullopt passes the request on: /me still gets the canned reply set above,
        // while /nodes is answered here.
        _svc->setHandler([](const RecordedRequest &r) -> std::optional<CannedReply> {
            if (r.path == "/api/v1/nodes")
                return envelope(200, 3, QStringLiteral("abc"));
            return std::nullopt;
        });
        Result me = get(request(host, "/api/v1/me", "tok-1"));
        QCOMPARE(me.status, 500);
        QCOMPARE(me.body, QByteArray("<html>oops</html>"));
        Result nodes = get(request(host, "/api/v1/nodes", "tok-1"));
        JCOMPARE(nodes.answer()["message"], "abc");
        // A delayed, trickled answer still arrives whole.
        _svc->setResponseDelay(50);
        _svc->setTrickle(2);
        Result slow = get(request(host, "/api/v1/me", "tok-1"));
        QCOMPARE(slow.body, QByteArray("<html>oops</html>"));
        // Overridden requests are recorded like the others.
        QCOMPARE(_svc->requests().size(), 3);
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("garbage") << QByteArray("\x01\x02 this is nonsense\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
        // Only the head is sent, with no body byte behind it, so the 413 must follow from the
        // declared length alone.
        QTest::newRow("too big") << QByteArray("POST /api/v1/devices HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n")
                                 << QByteArray("HTTP/1.1 413 ");
    }

    void badInput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, statusLine);
        // The bytes go out over a bare TLS socket because QNetworkAccessManager would not send a
        // malformed request.
        const QByteArray got = rawExchange(bytes);
        QVERIFY2(got.startsWith(statusLine), got.constData());
        // Input refused at this level never becomes a recorded request.
        QVERIFY(_svc->requests().isEmpty());
    }

    void failingHosts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("expected"); // -1: any error
        QTest::newRow("refused") << "refused" << int(QNetworkReply::ConnectionRefusedError);
        QTest::newRow("reset") << "reset" << -1;
        QTest::newRow("untrusted") << "untrusted" << int(QNetworkReply::SslHandshakeFailedError);
        QTest::newRow("silent") << "silent" << -1;
        QTest::newRow("malformed") << "malformed" << -1;
    }

    void failingHosts()
    {
        QFETCH(QString, kind);
        QFETCH(int, expected);
        FailingHosts hosts(*_ca);
        // A kind that matches none of the names ends up at the malformed host, so a new row needs
        // its own branch here.
        const QString host = kind == "refused" ? hosts.refusedHost()
                             : kind == "reset" ? hosts.resetHost()
                             : kind == "untrusted" ? hosts.untrustedHost()
                             : kind == "silent" ? hosts.silentHost()
                                                  : hosts.malformedHost();
        QNetworkRequest r = request(host, "/api/v1/me");
        r.setTransferTimeout(1500); // only the silent host needs it
        const Result res = get(r);
        QVERIFY2(res.error != QNetworkReply::NoError, qPrintable(kind));
        if (expected >= 0)
            QCOMPARE(int(res.error), expected);
        // None of these hosts, not even the malformed one, may yield an HTTP status.
        QCOMPARE(res.status, 0);
        // One accepted connection shows that the client did get through and then waited in vain,
        // which a refused connection would not show.
        if (kind == "silent")
            QCOMPARE(hosts.silentConnections(), 1);
        if (kind == "untrusted") {
            // Apart from the certificate it is a normal service.
            const Result ignored = run(_nam->get(request(host, "/api/v1/me")), true);
            JCOMPARE(ignored.answer()["message"], "请先登录");
        }
    }
};

QTEST_GUILESS_MAIN(TestDevService)
#include "tst_dev_service.moc"
