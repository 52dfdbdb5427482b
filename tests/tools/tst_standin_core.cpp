// Tests of the stand-in proxy core: its command line, control interface,
// HTTP proxy and the behaviour keys that steer it. Each test runs the real
// program on the fixed control and proxy ports.

#include "support/closed_port.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// These two ports also stand as text in the configuration pieces below, so a change has to be made
// in both places.
constexpr quint16 kControlPort = 9090;
constexpr quint16 kProxyPort = 7890;
const QByteArray kSecret = "torus-bings";
const QByteArray kControlSection = "external-controller: 127.0.0.1:9090\nsecret: torus-bings\n";
// Service text as it usually follows the control section: nested keys that
// look like control keys must not count.
const QByteArray kServicePart =
    "mixed-port: 7890\n"
    "allow-lan: false\n"
    "proxies:\n"
    "  - name: node-a\n"
    "    type: socks5\n"
    "    server: 127.0.0.1\n"
    "    port: 1080\n"
    "    secret: not-this-one\n"
    "rules:\n"
    "  - MATCH,DIRECT\n";

// A plain-HTTP origin on 127.0.0.1 that answers every request with 204, or
// with 200 and `body` once one is set, and keeps the request heads it saw
// and the bytes it received and sent.
class Origin : public QObject
{
public:
    // Listens on a free port chosen by the system, so it cannot collide with the fixed ports of
    // the core. Everything runs on the test's event loop: the origin answers only while a test
    // waits in qWaitFor or a similar call.
    Origin()
    {
        QVERIFY(_server.listen(QHostAddress::LocalHost, 0));
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // A request head may arrive in several pieces. The unfinished part is kept as a
                // property of its own socket, so parallel connections do not mix, and the answer
                // is sent once the blank line is there.
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    const QByteArray data = socket->readAll();
                    // Counted for each piece before looking for the end of the head, so that every
                    // byte read is in the sum.
                    received += data.size();
                    QByteArray buffer = socket->property("buffer").toByteArray() + data;
                    const qsizetype end = buffer.indexOf("\r\n\r\n");
                    if (end < 0) {
                        socket->setProperty("buffer", buffer);
                        return;
                    }
                    // Keeps the line break of the last header but not the blank line. For "GET /
                    // HTTP/1.1\r\nHost: a\r\n\r\n" end is 23, and the 25 bytes kept stop right
                    // after "Host: a\r\n".
                    heads.append(buffer.left(end + 2));
                    const QByteArray response = body.isEmpty()
                        ? QByteArray("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")
                        : "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                              + "\r\nConnection: close\r\n\r\n" + body;
                    sent += socket->write(response);
                    // Closes only after the pending response has been written, so even a large
                    // body goes out whole. Tests use this close as the sign that an exchange is
                    // over.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }

    QList<QByteArray> heads;
    // Has to be set before the request arrives, since it decides between the 204 and the 200
    // answer.
    QByteArray body;
    // These two sums are the reference for the figures of /traffic: received is compared with
    // "up", sent with "down".
    qint64 received = 0;
    qint64 sent = 0;

private:
    QTcpServer _server;
};

// Splits a head into its lines without the line breaks. The request line comes first, and blank
// lines are dropped.
QList<QByteArray> headerLines(const QByteArray& head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines)
        line = line.trimmed();
    lines.removeAll(QByteArray());
    return lines;
}

} // namespace

// A test usually writes a configuration into its temporary folder, starts the core on it, waits
// until the port it needs accepts connections and then talks to the core over HTTP or a raw
// socket. Because the ports are fixed, only one core may run at a time: cleanup() must end the
// process of one data row before the next row starts its own. For the same reason this program
// cannot run twice side by side on one machine.
class TestStandinCore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandLine_data();
    void commandLine();
    void version_data();
    void version();
    void absoluteFormRequest_data();
    void absoluteFormRequest();
    void connectTunnel_data();
    void connectTunnel();
    void startDelay();
    void neverReady();
    void silentProxy();
    void endsOnSigterm();
    void duplicateTopLevelKey_data();
    void duplicateTopLevelKey();
    void trafficCountsCarriedBytes_data();
    void trafficCountsCarriedBytes();

private:
    QString _writeConfig(const QByteArray& content);
    QProcess* _start(const QStringList& arguments);
    QProcess* _startWithConfig(const QByteArray& content);
    bool _waitListening(quint16 port, QProcess* core);
    // Status of a control request, or -1 when no response came.
    int _control(const QString& path, const QByteArray& authorization, QByteArray* body = nullptr);
    // Status of a GET through the proxy, or -1 when no response came.
    int _getThroughProxy(quint16 proxyPort, const QUrl& url);

    QString _binary;
    std::unique_ptr<QTemporaryDir> _dir;
    // Owns the processes started by the current test. The pointers handed out by _start() stay
    // valid while the vector grows, but not beyond cleanup().
    std::vector<std::unique_ptr<QProcess>> _processes;
};

void TestStandinCore::initTestCase()
{
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    // The fallback, the parent of the test's own folder, applies only if the variable is not set
    // at all; a variable set to an empty text is used as it is.
    const QString buildDir = qEnvironmentVariable("BRIVANE_BUILD_DIR",
                                                  QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
#ifdef Q_OS_WIN
    _binary = buildDir + QStringLiteral("/bin/standin-core.exe");
#else
    _binary = buildDir + QStringLiteral("/bin/standin-core");
#endif
    // A failure here keeps all the tests from running, and the message shows the path that was
    // tried.
    QVERIFY2(QFile::exists(_binary), qPrintable(_binary));
}

void TestStandinCore::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

// Runs after each data row, also after a failed one, and so frees the fixed ports for the next
// row.
void TestStandinCore::cleanup()
{
    for (auto& process : _processes) {
        if (process->state() != QProcess::NotRunning) {
            // Ended by force, since many tests leave the core running on purpose. Waiting for the
            // end comes before reading the output, so that the log of a failed test is complete.
            process->kill();
            process->waitForFinished(10000);
        }
        if (QTest::currentTestFailed()) {
            qWarning("standin-core stdout:\n%s", process->readAllStandardOutput().constData());
            qWarning("standin-core stderr:\n%s", process->readAllStandardError().constData());
        }
    }
    // The processes go before the folder, because the core was started with that folder as its
    // working data and should not outlive it.
    _processes.clear();
    _dir.reset();
}

// Replaces the configuration of the current test and returns its path. The file is closed, and so
// fully written, when the function returns, which has to be the case before the core is started on
// it.
QString TestStandinCore::_writeConfig(const QByteArray& content)
{
    const QString path = _dir->filePath(QStringLiteral("config.yaml"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

// Returns at once, without waiting for the program to come up. The caller has to wait for a port
// or for the end of the process. The pointer is owned by _processes and must not be deleted.
QProcess* TestStandinCore::_start(const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    process->start(_binary, arguments);
    _processes.push_back(std::move(process));
    return _processes.back().get();
}

QProcess* TestStandinCore::_startWithConfig(const QByteArray& content)
{
    const QString config = _writeConfig(content);
    return _start({QStringLiteral("-d"), _dir->path(), QStringLiteral("-f"), config});
}

// Tries to connect again and again until the port accepts, for about 20 seconds at most. It gives
// up early when the core has ended, so a core that refuses its configuration fails the test
// quickly. The probe connection is dropped without sending a byte, so it adds nothing to the
// traffic counts.
bool TestStandinCore::_waitListening(quint16 port, QProcess* core)
{
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && core->state() != QProcess::NotRunning) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        // An attempt is settled once it is connected or has fallen back to unconnected, which
        // means refused. One that hangs is given up after 2 seconds and repeated with a new
        // socket.
        const bool settled = QTest::qWaitFor([&] {
            return socket.state() == QAbstractSocket::ConnectedState
                || socket.state() == QAbstractSocket::UnconnectedState;
        }, 2000);
        if (settled && socket.state() == QAbstractSocket::ConnectedState)
            return true;
        // Pauses between attempts and lets the event loop run, which also keeps the state of the
        // process up to date for the loop condition.
        QTest::qWait(50);
    }
    return false;
}

// Asks the control interface directly, past any proxy. A status of -1 covers a refused connection
// as well as a timeout, and the tests use it as proof that no control interface is there. It suits
// answers that end: an accepted /traffic request never finishes and would give -1 too.
int TestStandinCore::_control(const QString& path, const QByteArray& authorization, QByteArray* body)
{
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(kControlPort).arg(path)));
    // A null value leaves the header out, while an empty but non-null one would still send it. The
    // rows for a missing secret rely on this difference.
    if (!authorization.isNull())
        request.setRawHeader("Authorization", authorization);
    // Shorter than the 10 seconds of the wait below, so a silent server normally ends the reply by
    // itself before the wait runs out.
    request.setTransferTimeout(5000);
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        return -1;
    if (body)
        *body = reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : -1;
}

// For a plain http URL the network manager sends the proxy a request with the whole URL in its
// first line, which is the form absoluteFormRequest() is about. The status may come from the
// origin or, like a 502, from the proxy itself.
int TestStandinCore::_getThroughProxy(quint16 proxyPort, const QUrl& url)
{
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
    QNetworkRequest request(url);
    request.setTransferTimeout(5000);
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        return -1;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : -1;
}

void TestStandinCore::commandLine_data()
{
    // "%d" stands for the temporary folder, "%f" for the configuration file.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("exitCode");

    // The rows follow one scheme: a wrong command line exits with 2, an unreadable or invalid
    // configuration with 1, and a valid one with the code that its key asks for.
    const QByteArray control = kControlSection;
    QTest::newRow("no arguments") << QStringList{} << control << 2;
    QTest::newRow("folder only") << QStringList{"-d", "%d"} << control << 2;
    QTest::newRow("file only") << QStringList{"-f", "%f"} << control << 2;
    QTest::newRow("value missing") << QStringList{"-d", "%d", "-f"} << control << 2;
    QTest::newRow("unknown option") << QStringList{"-d", "%d", "-f", "%f", "-x", "1"} << control << 2;
    QTest::newRow("file twice") << QStringList{"-f", "%f", "-f", "%f"} << control << 2;
    QTest::newRow("unreadable file") << QStringList{"-d", "%d", "-f", "%d/missing.yaml"} << control << 1;
    // The control lines are valid here, so the exit comes from the port value alone.
    QTest::newRow("bad port value") << QStringList{"-d", "%d", "-f", "%f"}
                                    << QByteArray(control + "mixed-port: lots\n") << 1;
    QTest::newRow("exit code key") << QStringList{"-d", "%d", "-f", "%f"}
                                   << QByteArray(control + "standin-exit-code: 3\n") << 3;
    // The key stands after nested blocks and list entries, which shows that the whole file is
    // searched for top-level keys, not just its head.
    QTest::newRow("exit code key after the service part")
        << QStringList{"-d", "%d", "-f", "%f"}
        << QByteArray(control + kServicePart + "standin-exit-code: 42\n") << 42;
}

void TestStandinCore::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, config);
    QFETCH(int, exitCode);

    const QString configPath = _writeConfig(config);
    // The markers are filled in only now, because the temporary folder does not exist yet as a
    // fixed value when the rows are written and differs from row to row.
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("%d"), _dir->path());
        argument.replace(QStringLiteral("%f"), configPath);
    }
    QProcess* core = _start(arguments);
    QVERIFY(core->waitForFinished(20000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(core->exitStatus(), QProcess::NormalExit);
    QCOMPARE(core->exitCode(), exitCode);
    // Holds for every row, so the core must also say something when it exits because of the exit
    // code key.
    QVERIFY(!core->readAllStandardError().isEmpty());
}

void TestStandinCore::version_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");

    const QByteArray right = "Bearer " + kSecret;
    const QByteArray full = kControlSection + kServicePart;
    QTest::newRow("right secret") << full << "/version" << right << 200;
    // The quotes belong to the YAML notation and not to the secret, so the same header as in the
    // row above must be accepted.
    QTest::newRow("quoted secret")
        << QByteArray("external-controller: 127.0.0.1:9090\nsecret: \"torus-bings\"\n" + kServicePart)
        << "/version" << right << 200;
    QTest::newRow("wrong secret") << full << "/version" << QByteArray("Bearer other") << 401;
    QTest::newRow("missing secret") << full << "/version" << QByteArray() << 401;
    // The right secret is needed to see the 404.
    QTest::newRow("other path") << full << "/configs" << right << 404;
    QTest::newRow("status key, right secret")
        << QByteArray(full + "standin-version-status: 500\n") << "/version" << right << 500;
    // The secret is checked first: the status set by the key is given only to a caller who knows
    // the secret, others still get 401.
    QTest::newRow("status key, wrong secret")
        << QByteArray(full + "standin-version-status: 500\n") << "/version" << QByteArray("Bearer x") << 401;
    // The traffic stream is a control request like the others.
    QTest::newRow("traffic, wrong secret") << full << "/traffic" << QByteArray("Bearer other") << 401;
    QTest::newRow("traffic, missing secret") << full << "/traffic" << QByteArray() << 401;
}

void TestStandinCore::version()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, path);
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);

    QProcess* core = _startWithConfig(config);
    QVERIFY(_waitListening(kControlPort, core));
    QByteArray body;
    QCOMPARE(_control(path, authorization, &body), status);
    // The body is compared only for a 200; for the other answers the status is all that counts.
    if (status == 200)
        QCOMPARE(body, QByteArray(R"({"version":"standin"})"));
}

void TestStandinCore::absoluteFormRequest_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("proxyPort");

    QTest::newRow("control section and service part") << QByteArray(kControlSection + kServicePart) << 7890;
    // Has neither a port key nor control lines. The proxy then opens on its default port, and the
    // test also checks that no control interface exists.
    QTest::newRow("no control lines, default port") << QByteArray("proxies: []\nrules:\n  - MATCH,DIRECT\n") << 7890;
    QTest::newRow("port key") << QByteArray(kControlSection + "port: 7891\n") << 7891;
    // The two keys are in the opposite order of their rank: mixed-port wins although port comes
    // first in the file.
    QTest::newRow("mixed-port before port") << QByteArray(kControlSection + "port: 7891\nmixed-port: 7890\n") << 7890;
}

void TestStandinCore::absoluteFormRequest()
{
    QFETCH(QByteArray, config);
    QFETCH(int, proxyPort);

    Origin origin;
    QProcess* core = _startWithConfig(config);
    QVERIFY(_waitListening(quint16(proxyPort), core));

    const QUrl url(QStringLiteral("http://127.0.0.1:%1/probe?x=1").arg(origin.port()));
    // The 204 can only come from the origin, whose body is left empty here.
    QCOMPARE(_getThroughProxy(quint16(proxyPort), url), 204);
    QCOMPARE(origin.heads.size(), 1);
    const QList<QByteArray> lines = headerLines(origin.heads.first());
    // The proxy received the whole URL but must pass on just the path and the query, as an origin
    // server expects them. The host and port move to the Host header checked next.
    QCOMPARE(lines.first(), QByteArray("GET /probe?x=1 HTTP/1.1"));
    QVERIFY(lines.contains("Host: 127.0.0.1:" + QByteArray::number(origin.port())));
    QVERIFY(lines.contains("Connection: close"));
    // Headers starting with "Proxy-" are meant for the proxy itself and must not reach the origin.
    for (const QByteArray& line : lines)
        QVERIFY2(!line.toLower().startsWith("proxy-"), line.constData());

    // An origin that cannot be reached is a bad gateway.
    const ClosedPort closed;
    const QUrl unreachable(QStringLiteral("http://127.0.0.1:%1/").arg(closed.port()));
    QCOMPARE(_getThroughProxy(quint16(proxyPort), unreachable), 502);

    // Without control lines there is no control interface.
    if (!config.contains("external-controller"))
        QCOMPARE(_control(QStringLiteral("/version"), "Bearer " + kSecret), -1);
}

void TestStandinCore::connectTunnel_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::newRow("reachable origin") << true;
    QTest::newRow("unreachable origin") << false;
}

// Speaks the CONNECT exchange by hand over a raw socket, so that the exact bytes of the proxy's
// answer can be checked as well as what passes through afterwards.
void TestStandinCore::connectTunnel()
{
    QFETCH(bool, reachable);

    Origin origin;
    QProcess* core = _startWithConfig(kControlSection + kServicePart);
    QVERIFY(_waitListening(kProxyPort, core));

    const ClosedPort closed;
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(reachable ? origin.port() : closed.port());
    QTcpSocket socket;
    QByteArray received;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, kProxyPort);
    QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000));
    socket.write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    QVERIFY(QTest::qWaitFor([&] { return received.contains("\r\n\r\n"); }, 10000));

    if (!reachable) {
        // A failed connection to the origin is reported in the answer to CONNECT itself, before
        // any tunnel exists.
        QVERIFY2(received.startsWith("HTTP/1.1 502 "), received.constData());
        return;
    }
    // Compared as a whole: nothing may follow the blank line, because from there on the bytes
    // belong to the tunnel.
    QCOMPARE(received, QByteArray("HTTP/1.1 200 Connection established\r\n\r\n"));
    // Without this the next wait would find the blank line of the CONNECT answer and return at
    // once.
    received.clear();
    socket.write("GET /tunnelled HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    QVERIFY(QTest::qWaitFor([&] { return received.contains("\r\n\r\n"); }, 10000));
    QVERIFY2(received.startsWith("HTTP/1.1 204 "), received.constData());
    QCOMPARE(origin.heads.size(), 1);
    // Inside the tunnel the request must arrive as it was sent, unlike the rewritten one of an
    // absolute-form request.
    QVERIFY(origin.heads.first().startsWith("GET /tunnelled HTTP/1.1\r\n"));
    // The origin closed, so the tunnel closes too.
    QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000));
}

void TestStandinCore::startDelay()
{
    // The delay has to be longer than the program start and the first control request together, or
    // that request would already be answered.
    QProcess* core = _startWithConfig(kControlSection + kServicePart + "standin-start-delay-ms: 3000\n");
    // The proxy opens at once; the control interface only after the delay.
    QVERIFY(_waitListening(kProxyPort, core));
    QCOMPARE(_control(QStringLiteral("/version"), "Bearer " + kSecret), -1);
    QVERIFY(_waitListening(kControlPort, core));
    QCOMPARE(_control(QStringLiteral("/version"), "Bearer " + kSecret), 200);
}

void TestStandinCore::neverReady()
{
    QProcess* core = _startWithConfig(kControlSection + kServicePart + "standin-never-ready: true\n");
    QVERIFY(_waitListening(kProxyPort, core));
    // Ten attempts with 200 ms after each watch the core for at least two seconds.
    for (int attempt = 0; attempt < 10; ++attempt) {
        QCOMPARE(_control(QStringLiteral("/version"), "Bearer " + kSecret), -1);
        QTest::qWait(200);
    }
    // Tells a core that withholds its control interface from one that has ended, since both give
    // -1 above.
    QCOMPARE(core->state(), QProcess::Running);
}

void TestStandinCore::silentProxy()
{
    Origin origin;
    QProcess* core = _startWithConfig(kControlSection + kServicePart + "standin-proxy-silent: true\n");
    QVERIFY(_waitListening(kProxyPort, core));

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, kProxyPort);
    QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000));
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(origin.port());
    socket.write("GET http://" + authority + "/ HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    // There is no signal for an answer that does not come, so the test waits a fixed 1.5 seconds.
    QTest::qWait(1500);
    // Nothing reads from this socket, so any answer would still be waiting in its buffer. Together
    // with the open connection and the untouched origin this means that the request was accepted
    // and then ignored.
    QCOMPARE(socket.bytesAvailable(), qint64(0));
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(origin.heads.isEmpty());
    // The control interface still works normally.
    QCOMPARE(_control(QStringLiteral("/version"), "Bearer " + kSecret), 200);
}

void TestStandinCore::endsOnSigterm()
{
#ifdef Q_OS_UNIX
    QProcess* core = _startWithConfig(kControlSection + kServicePart);
    // Waits until the core is fully up, so that the signal does not hit it in the middle of its
    // start.
    QVERIFY(_waitListening(kControlPort, core));
    core->terminate();
    QVERIFY(core->waitForFinished(20000));
    // A process that does not handle SIGTERM is ended by it and reported as a crash; a normal exit
    // with code 0 shows that the core shuts down by itself.
    QCOMPARE(core->exitStatus(), QProcess::NormalExit);
    QCOMPARE(core->exitCode(), 0);
#else
    QSKIP("SIGTERM exists only on Unix");
#endif
}

void TestStandinCore::duplicateTopLevelKey_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("refusal"); // empty: the core starts

    QTest::newRow("secret twice") << QByteArray(kControlSection + "secret: other\n" + kServicePart)
                                  << QByteArray("line 3: mapping key \"secret\" already defined at line 2");
    QTest::newRow("secret twice, later in the file")
        << QByteArray(kControlSection + kServicePart + "secret: other\n")
        << QByteArray("line 13: mapping key \"secret\" already defined at line 2");
    // Neither the quotes nor the space before the colon make this a different key, and the message
    // names it without them.
    QTest::newRow("quoted control address")
        << QByteArray(kControlSection + "\"external-controller\" : 0.0.0.0:9090\n" + kServicePart)
        << QByteArray("line 3: mapping key \"external-controller\" already defined at line 1");
    QTest::newRow("single-quoted secret")
        << QByteArray(kControlSection + "'secret': other\n" + kServicePart)
        << QByteArray("line 3: mapping key \"secret\" already defined at line 2");
    // The C++ literal passes the escape \x72 on to the YAML text, where it stands for the letter
    // r. The key has to be decoded before it is compared.
    QTest::newRow("escaped key") << QByteArray(kControlSection + "\"sec\\x72et\": other\n" + kServicePart)
                                 << QByteArray("line 3: mapping key \"secret\" already defined at line 2");
    // The rule covers every top-level key, not just those that the control interface uses.
    QTest::newRow("service key twice") << QByteArray(kControlSection + kServicePart + "mode: rule\nmode: global\n")
                                       << QByteArray("line 14: mapping key \"mode\" already defined at line 13");
    // Line ends with a carriage return must neither change the line count nor become part of a
    // key.
    QTest::newRow("carriage returns") << QByteArray("external-controller: 127.0.0.1:9090\r\nsecret: a\r\nsecret: b\r\n")
                                      << QByteArray("line 3: mapping key \"secret\" already defined at line 2");
    // Keys of nested mappings and keys that only look alike are no repeats.
    QTest::newRow("nested repeats") << QByteArray(kControlSection + kServicePart + "tun:\n  secret: x\n  mode: y\n"
                                                  "dns:\n  secret: z\n# secret: commented out\nsecret-key: w\n")
                                    << QByteArray();
}

// The real core's YAML reader refuses a top-level key defined twice; so does
// the stand-in, so that a doubled control entry fails the tests as it fails
// the users.
void TestStandinCore::duplicateTopLevelKey()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, refusal);
    QProcess* core = _startWithConfig(config);
    if (refusal.isEmpty()) {
        QVERIFY(_waitListening(kControlPort, core));
        // The request uses kSecret, so a 200 also shows that none of the nested or similar keys
        // replaced the real secret.
        QCOMPARE(_control(QStringLiteral("/version"), "Bearer " + kSecret), 200);
        return;
    }
    QVERIFY(core->waitForFinished(20000));
    QCOMPARE(core->exitStatus(), QProcess::NormalExit);
    // The same code as for other invalid configurations; the text on stderr tells them apart.
    QCOMPARE(core->exitCode(), 1);
    const QByteArray errors = core->readAllStandardError();
    QVERIFY2(errors.contains(refusal), errors.constData());
}

void TestStandinCore::trafficCountsCarriedBytes_data()
{
    QTest::addColumn<bool>("tunnel");
    QTest::newRow("absolute form") << false;
    QTest::newRow("CONNECT tunnel") << true;
}

// GET /traffic streams, once a second, the bytes the proxy carried in that
// second each way: summed up, exactly what the origin received and sent.
void TestStandinCore::trafficCountsCarriedBytes()
{
    QFETCH(bool, tunnel);
    Origin origin;
    // A set body switches the origin to its 200 answer. 300 KiB is far more than one small read,
    // so the count has to add up over many pieces.
    origin.body = QByteArray(300 * 1024, 'b');
    QProcess* core = _startWithConfig(kControlSection + kServicePart);
    QVERIFY(_waitListening(kControlPort, core));
    QVERIFY(_waitListening(kProxyPort, core));

    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/traffic").arg(kControlPort)));
    request.setRawHeader("Authorization", "Bearer " + kSecret);
    // Opened before the exchange, so that the lines cover all of it. No transfer timeout is set,
    // as this response is meant to stay open.
    std::unique_ptr<QNetworkReply> stream(nam.get(request));
    QByteArray text;
    QList<QJsonObject> lines;
    connect(stream.get(), &QNetworkReply::readyRead, this, [&] {
        text += stream->readAll();
        // A chunk may hold several lines or end in the middle of one. Complete lines are taken off
        // the front, and the rest stays in text until more arrives.
        for (qsizetype end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n')) {
            lines.append(QJsonDocument::fromJson(text.left(end)).object());
            text.remove(0, end + 1);
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 1, 10000);
    QCOMPARE(stream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(stream->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("application/json"));
    // The probe connections of _waitListening() carried no bytes, so counting starts from zero.
    QCOMPARE(lines.first(), QJsonObject({{"up", 0}, {"down", 0}}));

    // One exchange through the proxy, read to its end.
    QTcpSocket socket;
    QByteArray received;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, kProxyPort);
    QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000));
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(origin.port());
    if (tunnel) {
        socket.write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
        QVERIFY(QTest::qWaitFor([&] { return received.contains("\r\n\r\n"); }, 10000));
        // Removes the proxy's answer to CONNECT, so that received holds only what came from the
        // origin.
        received.clear();
        socket.write("GET /big HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    } else {
        socket.write("GET http://" + authority + "/big HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    }
    // The origin closes after its answer and the proxy passes that on, so a closed socket means
    // that everything has arrived.
    QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000));
    QVERIFY(received.endsWith(origin.body));
    // The response head is counted too: 62 bytes in front of a body of 307200 make 307262.
    QVERIFY(origin.sent > origin.body.size());

    // Adds up one direction over all lines so far. A line without the number counts as -1, which
    // spoils the sum and makes the comparison fail instead of hiding the gap.
    const auto total = [&](const char* way) {
        qint64 sum = 0;
        for (const QJsonObject& line : lines)
            sum += line.value(QLatin1String(way)).toInteger(-1);
        return sum;
    };
    // The last bytes appear only in the line of their second, so the sum is polled. It must match
    // the origin's side exactly: the exchange between client and proxy, such as the CONNECT
    // request and its answer, is not part of it.
    QTRY_COMPARE_WITH_TIMEOUT(total("down"), origin.sent, 10000);
    // Needs no polling, since the request passed through before the response that has just been
    // counted in full.
    QCOMPARE(total("up"), origin.received);
    // More lines follow, each of that second alone; the response never ends.
    const qsizetype counted = lines.size();
    QTRY_VERIFY_WITH_TIMEOUT(lines.size() > counted, 10000);
    // With no traffic left the line drops back to zero, which a running total would not do.
    QCOMPARE(lines.last(), QJsonObject({{"up", 0}, {"down", 0}}));
    QCOMPARE(total("down"), origin.sent);
    QVERIFY(!stream->isFinished());
}

QTEST_GUILESS_MAIN(TestStandinCore)
#include "tst_standin_core.moc"
