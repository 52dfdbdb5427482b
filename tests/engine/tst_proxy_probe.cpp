// One request through an HTTP proxy, against a small local server in the
// proxy's place: the request it sends, the status it reads from the head,
// and every way it fails.
#include "engine/proxy_probe.h"
#include "support/run_task.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Takes one connection, keeps what came on it, and once a request's head is
// whole answers with `answer` (nothing when empty), closing after it when
// asked to.
class FakeProxy : public QTcpServer
{
public:
    FakeProxy(QByteArray answer, bool closeAfter)
        : _answer(std::move(answer)), _closeAfter(closeAfter)
    {
        // Without a port given, the system picks a free one, which the tests read back with
        // serverPort().
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = nextPendingConnection();
            ++connections;
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // A head can arrive in pieces, so the bytes are gathered and its end is looked for
                // in all of them.
                received += socket->readAll();
                if (!received.contains("\r\n\r\n") || _answered)
                    return;
                // Later bytes are still added to `received`, but they get no second answer.
                _answered = true;
                if (!_answer.isEmpty())
                    socket->write(_answer);
                // Bytes already written go out before the socket closes, so the answer is not cut
                // short.
                if (_closeAfter)
                    socket->disconnectFromHost();
            });
        });
    }

    int connections = 0;
    QByteArray received;

private:
    QByteArray _answer;
    bool _closeAfter;
    bool _answered = false;
};

// Short, because a proxy that stays silent on an open connection leaves only the probe's own
// limits to end the request.
const ProxyProbe::Limits Limits{2s, 500ms};

} // namespace

class ProxyProbeTest : public QObject
{
    Q_OBJECT

private slots:
    void probe_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("requestLine");
        QTest::addColumn<QByteArray>("host");

        const QString plain = QStringLiteral("http://probe.test/generate_204");
        // A proxy is sent the whole URL, not only the path.
        const QByteArray line = "GET http://probe.test/generate_204 HTTP/1.1";
        QTest::newRow("no content") << plain << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << 204 << line
                                    << QByteArray("probe.test");
        // Only 3 of the 100000 promised bytes come and the connection stays open, so waiting for
        // the body would not end in 200.
        QTest::newRow("a page, its body never read")
            << plain << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc") << false << 200 << line
            << QByteArray("probe.test");
        // A refusal is a status too: 502 is reported and the error stays empty.
        QTest::newRow("the proxy's refusal") << plain << QByteArray("HTTP/1.1 502 Bad Gateway\r\n\r\n") << true << 502
                                             << line << QByteArray("probe.test");
        // "user:secret@" and "#part" are dropped and the space becomes %20, while port 8080 stays
        // in both the request line and Host.
        QTest::newRow("credentials and a fragment stay home, an IPv6 host in brackets")
            << QStringLiteral("http://user:secret@[::1]:8080/a b?x=1#part")
            << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << 204
            << QByteArray("GET http://[::1]:8080/a%20b?x=1 HTTP/1.1") << QByteArray("[::1]:8080");
        // The blank line ends the head, but its first line holds no HTTP status.
        QTest::newRow("no HTTP answer") << plain << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << false << 0 << line
                                        << QByteArray("probe.test");
        QTest::newRow("closed without an answer") << plain << QByteArray() << true << 0 << line
                                                  << QByteArray("probe.test");
        // The status line is complete, yet 204 must not be reported before the blank line has
        // come.
        QTest::newRow("a head that never ends")
            << plain << QByteArray("HTTP/1.1 204 No Content\r\nX: y\r\n") << false << 0 << line
            << QByteArray("probe.test");
        QTest::newRow("silent") << plain << QByteArray() << false << 0 << line << QByteArray("probe.test");
    }

    void probe()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, answer);
        QFETCH(bool, closeAfter);
        QFETCH(int, status);
        QFETCH(QByteArray, requestLine);
        QFETCH(QByteArray, host);

        FakeProxy proxy(answer, closeAfter);
        QVERIFY(proxy.isListening());
        const ProxyProbe::Result result =
            runTask(ProxyProbe::get(QUrl(url), QStringLiteral("127.0.0.1"), proxy.serverPort(), Limits), 10s);
        QCOMPARE(result.status, status);
        // Exactly one of the two is set: a status other than 0, or an error text.
        QCOMPARE(result.error.isEmpty(), status != 0);

        // Splitting at '\n' leaves a '\r' at the end of a line, which trimmed() takes off.
        const QList<QByteArray> lines = proxy.received.split('\n');
        QCOMPARE(lines.first().trimmed(), requestLine);
        // The line ends on both sides make this match a whole header line, not a part of one.
        QVERIFY2(proxy.received.contains("\r\nHost: " + host + "\r\n"), proxy.received.constData());
        QVERIFY(!proxy.received.contains("secret"));
    }

    // Only a plain-HTTP URL is asked for, and nothing is sent for another.
    void onlyPlainHttp_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("HTTPS") << QStringLiteral("https://probe.test/generate_204");
        QTest::newRow("no host") << QStringLiteral("http:///generate_204");
        QTest::newRow("not a URL") << QStringLiteral("::");
    }

    void onlyPlainHttp()
    {
        QFETCH(QString, url);
        // This proxy would answer 204, so a status of 0 comes from the probe's own refusal.
        FakeProxy proxy("HTTP/1.1 204 No Content\r\n\r\n", false);
        const ProxyProbe::Result result =
            runTask(ProxyProbe::get(QUrl(url), QStringLiteral("127.0.0.1"), proxy.serverPort(), Limits), 10s);
        QCOMPARE(result.status, 0);
        QVERIFY(!result.error.isEmpty());
        // newConnection is delivered by the event loop, so a late connection gets time to be
        // counted before the check for 0.
        QTest::qWait(50);
        QCOMPARE(proxy.connections, 0);
    }

    // Nothing listens on the proxy's port: refused at once.
    void noProxy()
    {
        quint16 port = 0;
        {
            // Listening once finds a free port, and the end of the block closes it again, which
            // leaves a number nobody answers on.
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost));
            port = gone.serverPort();
        }
        const ProxyProbe::Result result = runTask(
            ProxyProbe::get(QUrl(QStringLiteral("http://probe.test/")), QStringLiteral("127.0.0.1"), port, Limits), 10s);
        QCOMPARE(result.status, 0);
        QVERIFY(!result.error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ProxyProbeTest)
#include "tst_proxy_probe.moc"
