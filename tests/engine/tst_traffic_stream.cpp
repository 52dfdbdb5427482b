// The core's traffic stream against a small local server that plays the
// core's control interface: the lines as they come, in pieces or many at
// once; the lines it skips; every way the stream ends, quietly; opening it
// again; closing it, and letting it go, while it waits.
#include "engine/traffic_stream.h"
#include "support/closed_port.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <limits>
#include <memory>

using namespace std::chrono_literals;
using Rates = TrafficStream::Rates;
using Line = TrafficStream::Line;

Q_DECLARE_METATYPE(Line::Kind)

namespace {

constexpr int SettleLimit = 30000;

const QByteArray ChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
const QByteArray OpenEndedHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";

QByteArray chunk(const QByteArray &data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

QByteArray rateLine(quint64 up, quint64 down)
{
    return "{\"up\":" + QByteArray::number(up) + ",\"down\":" + QByteArray::number(down) + "}\n";
}

// Plays the core's control interface on 127.0.0.1: keeps each request's
// head and its connection, and writes only what a test tells it to.
class ControlPeer : public QObject
{
public:
    ControlPeer()
    {
        QVERIFY(_server.listen(QHostAddress::LocalHost, 0));
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
                    socket->setProperty("buffer", buffer);
                    if (socket->property("seen").toBool() || !buffer.contains("\r\n\r\n"))
                        return;
                    socket->setProperty("seen", true);
                    heads.append(buffer.left(buffer.indexOf("\r\n\r\n")));
                    connections.append(socket);
                });
            }
        });
    }

    QNetworkRequest request() const
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/traffic").arg(_server.serverPort())));
        request.setRawHeader("Authorization", "Bearer torus-bings");
        return request;
    }
    QTcpSocket *last() const { return connections.isEmpty() ? nullptr : connections.last().data(); }
    bool waitForRequests(int count) const
    {
        return QTest::qWaitFor([&] { return connections.size() >= count; }, SettleLimit);
    }

    QList<QByteArray> heads;
    QList<QPointer<QTcpSocket>> connections;

private:
    QTcpServer _server;
};

} // namespace

class TrafficStreamTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The stream ends quietly: nothing of it is logged.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    void readLine_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Line::Kind>("kind");
        QTest::addColumn<quint64>("up");
        QTest::addColumn<quint64>("down");

        const quint64 most = std::numeric_limits<quint64>::max();
        QTest::newRow("rates") << QByteArray("{\"up\":12700,\"down\":1258291}") << Line::Counted << 12700ull
                               << 1258291ull;
        QTest::newRow("none") << QByteArray("{\"up\":0,\"down\":0}") << Line::Counted << 0ull << 0ull;
        QTest::newRow("blanks, other members, carriage return")
            << QByteArray(" { \"down\" : 2 , \"upTotal\": 9, \"up\" : 1 } \r") << Line::Counted << 1ull << 2ull;
        QTest::newRow("largest") << QByteArray("{\"up\":18446744073709551615,\"down\":1}") << Line::Counted << most
                                 << 1ull;

        // JSON without two figures: skipped.
        QTest::newRow("empty") << QByteArray() << Line::Skipped << 0ull << 0ull;
        QTest::newRow("carriage return alone") << QByteArray("\r") << Line::Skipped << 0ull << 0ull;
        QTest::newRow("no down") << QByteArray("{\"up\":1}") << Line::Skipped << 0ull << 0ull;
        QTest::newRow("empty object") << QByteArray("{}") << Line::Skipped << 0ull << 0ull;
        QTest::newRow("negative") << QByteArray("{\"up\":-1,\"down\":2}") << Line::Skipped << 0ull << 0ull;
        QTest::newRow("fraction") << QByteArray("{\"up\":1.5,\"down\":2}") << Line::Skipped << 0ull << 0ull;
        QTest::newRow("exponent") << QByteArray("{\"up\":1e3,\"down\":2}") << Line::Skipped << 0ull << 0ull;
        QTest::newRow("beyond 64 bits") << QByteArray("{\"up\":18446744073709551616,\"down\":2}") << Line::Skipped
                                        << 0ull << 0ull;
        QTest::newRow("text") << QByteArray("{\"up\":\"1\",\"down\":2}") << Line::Skipped << 0ull << 0ull;
        QTest::newRow("null") << QByteArray("{\"up\":null,\"down\":2}") << Line::Skipped << 0ull << 0ull;
        QTest::newRow("boolean") << QByteArray("{\"up\":true,\"down\":2}") << Line::Skipped << 0ull << 0ull;
        QTest::newRow("array") << QByteArray("[1,2]") << Line::Skipped << 0ull << 0ull;
        QTest::newRow("number") << QByteArray("42") << Line::Skipped << 0ull << 0ull;

        // Not JSON: the stream ends.
        QTest::newRow("cut short") << QByteArray("{\"up\":1,\"down\":") << Line::Broken << 0ull << 0ull;
        QTest::newRow("more after it") << QByteArray("{\"up\":1,\"down\":2}x") << Line::Broken << 0ull << 0ull;
        QTest::newRow("two on a line") << QByteArray("{\"up\":1,\"down\":2}{\"up\":1,\"down\":2}") << Line::Broken
                                       << 0ull << 0ull;
        QTest::newRow("words") << QByteArray("Unauthorized") << Line::Broken << 0ull << 0ull;
        QTest::newRow("broken UTF-8") << QByteArray("{\"up\":1,\"down\":2,\"x\":\"\xff\"}") << Line::Broken << 0ull
                                      << 0ull;
        QTest::newRow("NUL") << QByteArray("{\"up\":1,\0\"down\":2}", 18) << Line::Broken << 0ull << 0ull;
        QTest::newRow("deep") << QByteArray(1000, '[') << Line::Broken << 0ull << 0ull;
    }

    void readLine()
    {
        QFETCH(QByteArray, text);
        QFETCH(Line::Kind, kind);
        QFETCH(quint64, up);
        QFETCH(quint64, down);
        const Line line = TrafficStream::readLine(text);
        QCOMPARE(line.kind, kind);
        if (kind == Line::Counted)
            QCOMPARE(line.rates, (Rates{up, down}));
    }

    // Lines as they come: whole, in pieces, several in one piece, with
    // lines to skip between them; the request is the one given.
    void lines_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("chunked") << true;
        QTest::newRow("open-ended, closed at its end") << false;
    }

    void lines()
    {
        QFETCH(bool, chunked);
        ControlPeer peer;
        TrafficStream stream;
        QList<Rates> seen;
        connect(&stream, &TrafficStream::ratesChanged, this, [&] { seen.append(*stream.rates()); });
        QSignalSpy ended(&stream, &TrafficStream::ended);
        const auto send = [&](const QByteArray &data) { peer.last()->write(chunked ? chunk(data) : data); };

        stream.open(peer.request());
        QVERIFY(stream.isOpen());
        QVERIFY(peer.waitForRequests(1));
        QVERIFY(peer.heads.first().startsWith("GET /traffic HTTP/1.1\r\n"));
        QVERIFY(peer.heads.first().contains("\r\nAuthorization: Bearer torus-bings"));
        QVERIFY(!stream.rates());

        peer.last()->write(chunked ? ChunkedHead : OpenEndedHead);
        send(rateLine(1, 2));
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, SettleLimit);
        QCOMPARE(stream.rates(), (Rates{1, 2}));

        // A line in three pieces.
        send("{\"up\":3,");
        QTest::qWait(50);
        send("\"down\":");
        QTest::qWait(50);
        send("4}\n");
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, SettleLimit);
        QCOMPARE(seen.last(), (Rates{3, 4}));

        // A chunk with an extension.
        if (chunked) {
            peer.last()->write("13;name=value\r\n" + rateLine(9, 10) + "\r\n");
            QTRY_COMPARE_WITH_TIMEOUT(seen.last(), (Rates{9, 10}), SettleLimit);
        }

        // Lines to skip between lines to read; the last of a piece counts.
        send("{\"up\":1.5,\"down\":2}\n\r\n" + rateLine(5, 6) + "{\"message\":\"x\"}\n" + rateLine(7, 8));
        QTRY_COMPARE_WITH_TIMEOUT(stream.rates(), (std::optional<Rates>{Rates{7, 8}}), SettleLimit);
        QCOMPARE(seen.last(), (Rates{7, 8}));
        for (const Rates &rates : seen)
            QVERIFY(rates.up + 1 == rates.down);
        QVERIFY(stream.isOpen());
        QCOMPARE(ended.size(), 0);

        // The core closes it: the stream ends, quietly, and has no rates any
        // more.
        if (chunked)
            peer.last()->write("0\r\n\r\n");
        peer.last()->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, SettleLimit);
        QVERIFY(!stream.isOpen());
        QVERIFY(!stream.rates());
    }

    // Every way the stream ends besides the core closing it: ended() once,
    // nothing raised, nothing logged, no rates any more.
    void endsQuietly_data()
    {
        QTest::addColumn<QByteArray>("head");   // empty: none
        QTest::addColumn<QByteArray>("after"); // written after the head and a first line
        QTest::newRow("refused") << QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 26\r\n\r\n"
                                               "{\"message\":\"Unauthorized\"}")
                                 << QByteArray();
        QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                                   << QByteArray();
        QTest::newRow("moved") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n")
                               << QByteArray();
        QTest::newRow("a whole answer of a given length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 18\r\n\r\n" + rateLine(1, 2)) << QByteArray();
        QTest::newRow("another coding") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n")
                                        << QByteArray();
        QTest::newRow("a chunk size that is no number") << ChunkedHead << QByteArray("zz\r\n{}\n\r\n");
        QTest::newRow("a chunk without its line break") << ChunkedHead << QByteArray("3\r\n{}\nxx");
        QTest::newRow("not JSON") << ChunkedHead << chunk("Unauthorized\n");
        QTest::newRow("a line too long")
            << ChunkedHead << chunk("{\"up\":1,\"down\":2,\"x\":\"" + QByteArray(2000, 'x') + "\"}\n");
        QTest::newRow("a line that never ends") << ChunkedHead << chunk(QByteArray(5000, ' '));
        QTest::newRow("silent") << ChunkedHead << QByteArray();
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << QByteArray();
    }

    void endsQuietly()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, after);
        ControlPeer peer;
        // Silence ends it after this long; a short one for the test.
        TrafficStream stream(300ms);
        QSignalSpy ended(&stream, &TrafficStream::ended);
        stream.open(peer.request());
        QVERIFY(peer.waitForRequests(1));
        peer.last()->write(head);
        if (head == ChunkedHead) {
            peer.last()->write(chunk(rateLine(1, 2)));
            QTRY_VERIFY_WITH_TIMEOUT(stream.rates(), SettleLimit);
            peer.last()->write(after);
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, SettleLimit);
        QVERIFY(!stream.isOpen());
        QVERIFY(!stream.rates());
        // The connection is cut off at the client's end.
        QTRY_VERIFY_WITH_TIMEOUT(peer.last()->state() != QAbstractSocket::ConnectedState, SettleLimit);
        QTest::qWait(100);
        QCOMPARE(ended.size(), 1);
    }

    // Nothing listening: it ends as quietly.
    void nothingListening()
    {
        const ClosedPort closed;
        QVERIFY(closed.isValid());
        const quint16 port = closed.port();
        TrafficStream stream;
        QSignalSpy ended(&stream, &TrafficStream::ended);
        stream.open(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/traffic").arg(port))));
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, SettleLimit);
        QVERIFY(!stream.isOpen());
    }

    // Opened again after it ended, it reads the new stream; a second open
    // while one is open does nothing.
    void openAgain()
    {
        ControlPeer peer;
        TrafficStream stream;
        QSignalSpy ended(&stream, &TrafficStream::ended);
        stream.open(peer.request());
        stream.open(peer.request());
        QVERIFY(peer.waitForRequests(1));
        peer.last()->write(ChunkedHead + chunk(rateLine(1, 1)));
        QTRY_VERIFY_WITH_TIMEOUT(stream.rates(), SettleLimit);
        peer.last()->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, SettleLimit);
        QCOMPARE(peer.connections.size(), 1);

        stream.open(peer.request());
        QVERIFY(stream.isOpen() && !stream.rates());
        QVERIFY(peer.waitForRequests(2));
        peer.last()->write(ChunkedHead + chunk(rateLine(9, 10)));
        QTRY_COMPARE_WITH_TIMEOUT(stream.rates(), (std::optional<Rates>{Rates{9, 10}}), SettleLimit);
        QCOMPARE(ended.size(), 1);
    }

    // close() ends it at once, without ended(), before a line or between
    // lines; the core sees the connection go.
    void close_data()
    {
        QTest::addColumn<bool>("afterALine");
        QTest::newRow("before a line") << false;
        QTest::newRow("between lines") << true;
    }

    void close()
    {
        QFETCH(bool, afterALine);
        ControlPeer peer;
        TrafficStream stream;
        QSignalSpy ended(&stream, &TrafficStream::ended);
        QSignalSpy changed(&stream, &TrafficStream::ratesChanged);
        stream.open(peer.request());
        QVERIFY(peer.waitForRequests(1));
        if (afterALine) {
            peer.last()->write(ChunkedHead + chunk(rateLine(1, 1)));
            QTRY_VERIFY_WITH_TIMEOUT(stream.rates(), SettleLimit);
        }
        stream.close();
        QVERIFY(!stream.isOpen() && !stream.rates());
        QTRY_VERIFY_WITH_TIMEOUT(!peer.last() || peer.last()->state() != QAbstractSocket::ConnectedState,
                                 SettleLimit);
        // What was on its way is not read any more.
        const int lines = int(changed.size());
        if (peer.last())
            peer.last()->write(chunk(rateLine(2, 2)));
        QTest::qWait(200);
        QCOMPARE(changed.size(), lines);
        QCOMPARE(ended.size(), 0);
        stream.close(); // once more: nothing
    }

    // Let go while it waits for a line, and from inside its own signals.
    void letGo_data()
    {
        QTest::addColumn<int>("when"); // 0: waiting, 1: in ratesChanged(), 2: in ended()
        QTest::newRow("while waiting") << 0;
        QTest::newRow("in ratesChanged()") << 1;
        QTest::newRow("in ended()") << 2;
    }

    void letGo()
    {
        QFETCH(int, when);
        ControlPeer peer;
        auto *stream = new TrafficStream;
        QPointer<TrafficStream> alive(stream);
        if (when == 1)
            connect(stream, &TrafficStream::ratesChanged, this, [stream] { delete stream; });
        if (when == 2)
            connect(stream, &TrafficStream::ended, this, [stream] { delete stream; });
        stream->open(peer.request());
        QVERIFY(peer.waitForRequests(1));
        peer.last()->write(ChunkedHead);
        if (when == 0) {
            QTest::qWait(100);
            delete stream;
        } else if (when == 1) {
            peer.last()->write(chunk(rateLine(1, 1)));
        } else {
            peer.last()->write("0\r\n\r\n");
            peer.last()->disconnectFromHost();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!alive, SettleLimit);
        QTRY_VERIFY_WITH_TIMEOUT(!peer.last() || peer.last()->state() != QAbstractSocket::ConnectedState,
                                 SettleLimit);
        QTest::qWait(100);
    }

    // Many lines written as fast as the peer can, in pieces of every size,
    // then the end in the same breath: every wake-up reads what has come,
    // however many signals came before it, and the last line counts.
    void underLoad()
    {
        ControlPeer peer;
        TrafficStream stream;
        QSignalSpy ended(&stream, &TrafficStream::ended);
        quint64 lastSeen = 0;
        bool inOrder = true;
        connect(&stream, &TrafficStream::ratesChanged, this, [&] {
            inOrder = inOrder && stream.rates()->up > lastSeen;
            lastSeen = stream.rates()->up;
        });
        stream.open(peer.request());
        QVERIFY(peer.waitForRequests(1));
        QTcpSocket *socket = peer.last();
        socket->write(OpenEndedHead);
        constexpr quint64 Lines = 20000;
        QByteArray all;
        for (quint64 i = 1; i <= Lines; ++i)
            all += rateLine(i, Lines - i);
        for (qsizetype at = 0, piece = 1; at < all.size(); at += piece, piece = piece % 97 + 1) {
            socket->write(all.mid(at, piece));
            if (at % 50 == 0)
                socket->flush();
        }
        socket->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, SettleLimit);
        QCOMPARE(lastSeen, Lines);
        QVERIFY(inOrder);
    }
};

QTEST_GUILESS_MAIN(TrafficStreamTest)
#include "tst_traffic_stream.moc"
