#pragma once

#include <QByteArrayView>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QTcpSocket;

// The core's traffic as its control interface streams it: GET /traffic
// answers with a response that never ends, one JSON line a second,
// {"up": <bytes per second>, "down": <bytes per second>}.
//
// open() starts the request and reads the lines as they come; the latest
// line's rates are kept while the stream lasts. The request goes out on a
// socket of this event loop (HTTP/1.1; a chunked body, one of a given length
// or one up to the close) rather than through a network manager, whose own
// thread would wake and hand over for every line as long as the client stays
// connected.
//
// The stream ends quietly (ended(); nothing raised, nothing logged, no rates
// any more) when the core closes it or answers other than 200, when nothing
// comes for the stall limit, and at a line that is not JSON or longer than
// MaxLineLength. A JSON line without two non-negative integers "up" and
// "down" is skipped. Whoever opened it decides whether and when to open it
// again; close() ends it without ended().
class TrafficStream : public QObject
{
    Q_OBJECT

public:
    struct Rates {
        quint64 up = 0;   // bytes per second, from the computer
        quint64 down = 0; // bytes per second, to the computer
        bool operator==(const Rates &) const = default;
    };

    // What one line of the stream says.
    struct Line {
        enum Kind {
            Counted, // rates
            Skipped, // an empty line, or JSON without the two figures
            Broken,  // not JSON: the stream ends
        };
        Kind kind = Broken;
        Rates rates;
    };

    // The core's lines are some 30 bytes long.
    static constexpr qsizetype MaxLineLength = 1024;
    // The core writes a line every second.
    static constexpr std::chrono::milliseconds StallLimit{5000};

    explicit TrafficStream(std::chrono::milliseconds stallLimit = StallLimit, QObject *parent = nullptr);
    // Ends the stream under way, if any.
    ~TrafficStream() override;

    // Opens the stream for `request` (an http:// address with the core's
    // /traffic and its secret among the header fields, as
    // MihomoEngine::controlRequest makes it); does nothing while one is open.
    // The request goes straight to its target, whatever the system's proxy.
    void open(QNetworkRequest request);
    // Ends the stream now, if one is open; ended() does not follow.
    void close();
    bool isOpen() const { return _open; }
    // The latest line's rates: none before the first line of the stream,
    // and none once it has ended or was closed.
    std::optional<Rates> rates() const { return _rates; }

    // One line without its line break (a trailing carriage return is
    // ignored). Pure; never raises.
    static Line readLine(QByteArrayView text);

signals:
    // A line's rates arrived.
    void ratesChanged();
    // The stream ended on its own (not by close()).
    void ended();

private:
    // Reads one stream from its request to its end; `round` tells it whether
    // it is still the stream under way.
    QCoro::Task<> _read(QNetworkRequest request, quint64 round);
    // The stream under way is over: rates gone, the connection cut off.
    void _finish();

    std::chrono::milliseconds _stallLimit;
    QPointer<QTcpSocket> _socket; // the stream under way's
    // Resumes the reading coroutine at once (close() and the destructor),
    // so that none waits on a connection nobody reads any more.
    std::function<void()> _wakeReader;
    bool _open = false;
    quint64 _round = 0;
    std::optional<Rates> _rates;
};
