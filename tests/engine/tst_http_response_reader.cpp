// An HTTP/1.1 response read as its bytes come: the body of each coding, what
// ends it, and the same whether the bytes come whole or one at a time; the
// status it tells.
#include "engine/http_response_reader.h"

#include <QTest>

using State = HttpResponseReader::State;
// Feeds literal responses to HttpResponseReader and checks the bytes it hands on, the state it
// returns and the status it reports. Done covers both a complete body and a response given up as
// unusable, so the rows tell these apart by the body expected with it. Qt Test carries State
// through its data table as a meta type, which this declaration provides. Each test builds its own
// readers, since a reader keeps its place in the response between calls.
Q_DECLARE_METATYPE(HttpResponseReader::State)

class HttpResponseReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void take_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<State>("state");

        // Leaves the head open: a row adds its own fields and the blank line that ends it, or
        // leaves that out on purpose.
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        const QByteArray chunked = ok + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        // The first chunk's 4 bytes are a, b, a line feed and c: a line feed within the data is
        // body, not framing.
        QTest::newRow("chunks, then the last")
            << QByteArray(chunked + "4\r\nab\nc\r\n1\r\n\n\r\n0\r\n\r\n") << QByteArray("ab\nc\n") << State::Done;
        // A is 10 bytes and b is 11, with the extension after the semicolon ignored. No zero chunk
        // has come, so the state stays Going.
        QTest::newRow("chunks still coming, sizes in either case, an extension")
            << QByteArray(chunked + "A\r\n0123456789\r\nb;x=\"y\"\r\nabcdefghijk\r\n") << QByteArray("0123456789abcdefghijk")
            << State::Going;
        // Going by the length of 1 would end the body after one byte; the chunk gives two.
        QTest::newRow("chunked over a length") << QByteArray(ok + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                             "2\r\nab\r\n")
                                               << QByteArray("ab") << State::Going;
        QTest::newRow("of a given length") << QByteArray(ok + "Content-Length: 5\r\n\r\nhello, more") << QByteArray("hello")
                                           << State::Done;
        QTest::newRow("of no length") << QByteArray(ok + "Content-Length: 0\r\n\r\n") << QByteArray() << State::Done;
        // With neither a length nor chunks, only the close ends the body, and the bytes alone
        // cannot show that.
        QTest::newRow("up to the close") << QByteArray(ok + "Connection: close\r\n\r\nabc") << QByteArray("abc")
                                         << State::Going;
        QTest::newRow("a head not yet whole") << QByteArray(ok + "Transfer-Enc") << QByteArray() << State::Going;

        // The body of an error answer is not handed on, so its text cannot pass for data.
        QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc")
                                   << QByteArray() << State::Done;
        QTest::newRow("unauthorized") << QByteArray("HTTP/1.1 401 Unauthorized\r\n\r\n") << QByteArray() << State::Done;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << QByteArray() << State::Done;
        QTest::newRow("another coding") << QByteArray(ok + "Transfer-Encoding: gzip\r\n\r\nabc") << QByteArray()
                                        << State::Done;
        QTest::newRow("a length that is no number") << QByteArray(ok + "Content-Length: lots\r\n\r\nabc")
                                                    << QByteArray() << State::Done;
        // The blank line never comes; a limit on the head's size has to end the wait.
        QTest::newRow("a head too long") << QByteArray(ok + "X: " + QByteArray(20000, 'x')) << QByteArray()
                                         << State::Done;
        QTest::newRow("a chunk size that is no number") << QByteArray(chunked + "zz\r\nab\r\n") << QByteArray()
                                                        << State::Done;
        QTest::newRow("a signed chunk size") << QByteArray(chunked + "-2\r\nab\r\n") << QByteArray() << State::Done;
        QTest::newRow("a chunk size line too long")
            << QByteArray(chunked + "1;" + QByteArray(300, 'x') + "\r\na\r\n") << QByteArray() << State::Done;
        // The size 2 takes "ab"; "cd" then stands where the line break belongs. The reader gives
        // up, but what it has already handed on stays.
        QTest::newRow("a chunk without its line break") << QByteArray(chunked + "2\r\nabcd\r\n") << QByteArray("ab")
                                                        << State::Done;
    }

    void take()
    {
        QFETCH(QByteArray, response);
        QFETCH(QByteArray, body);
        QFETCH(State, state);

        HttpResponseReader whole;
        QByteArray read;
        QCOMPARE(whole.take(response, read), state);
        QCOMPARE(read, body);

        // One byte at a time, up to the end or the first Done.
        HttpResponseReader bytes;
        // take() appends to the buffer, so the first reader's bytes have to go before the second
        // one starts.
        read.clear();
        State last = State::Going;
        // Stops at the first Done, so a row such as "hello, more" never feeds the bytes after its
        // fifth body byte.
        for (qsizetype i = 0; i < response.size() && last == State::Going; ++i)
            last = bytes.take(QByteArrayView(response).sliced(i, 1), read);
        QCOMPARE(last, state);
        QCOMPARE(read, body);
    }

    void status_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<int>("status");
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << 204;
        QTest::newRow("HTTP/1.0, body still coming") << QByteArray("HTTP/1.0 200 OK\r\n\r\nab") << 200;
        QTest::newRow("moved") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /\r\n\r\n") << 302;
        // The status line is complete here, yet the status stays 0 until the blank line ends the
        // head.
        QTest::newRow("a head not yet whole") << QByteArray("HTTP/1.1 204 No Content\r\n") << 0;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << 0;
        QTest::newRow("a status that is no number") << QByteArray("HTTP/1.1 2x4 Odd\r\n\r\n") << 0;
        QTest::newRow("a status too long") << QByteArray("HTTP/1.1 2040 Odd\r\n\r\n") << 0;
    }

    void status()
    {
        QFETCH(QByteArray, response);
        QFETCH(int, status);
        HttpResponseReader reader;
        QByteArray body;
        reader.take(response, body);
        QCOMPARE(reader.status(), status);
    }
};

QTEST_GUILESS_MAIN(HttpResponseReaderTest)
#include "tst_http_response_reader.moc"
