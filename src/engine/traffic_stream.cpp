#include "engine/traffic_stream.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <coroutine>
#include <utility>

namespace {

// Read from the socket at a time; what a line may grow to stays bounded.
constexpr qint64 ReadPiece = 4096;
// Bytes the socket holds before it stops reading from the network.
constexpr qint64 ReadBufferSize = 64 * 1024;
// The response head; the core's is some 150 bytes.
constexpr qsizetype MaxHeadLength = 16 * 1024;
// A chunk's size line: its hexadecimal size and any extensions.
constexpr qsizetype MaxChunkLineLength = 256;

// Wakes the coroutine that reads a socket once something has happened
// (connected, data, the end, an error, the stall limit), from the event
// loop, and once only however many signals came before it ran: awaiting the
// socket's signals one by one would resume it again for a signal that came
// while it was already queued to go on. Lives in the coroutine's frame, so
// that nothing can resume a coroutine that has ended.
class SocketEvents : public QObject
{
public:
    SocketEvents(QTcpSocket *socket, std::chrono::milliseconds stallLimit)
    {
        connect(socket, &QTcpSocket::connected, this, &SocketEvents::_arrive);
        connect(socket, &QTcpSocket::readyRead, this, &SocketEvents::_arrive);
        connect(socket, &QTcpSocket::disconnected, this, &SocketEvents::_arrive);
        connect(socket, &QTcpSocket::errorOccurred, this, &SocketEvents::_arrive);
        _stall.setSingleShot(true);
        _stall.setInterval(stallLimit);
        connect(&_stall, &QTimer::timeout, this, [this] {
            stalled = true;
            _arrive();
        });
        _stall.start();
    }

    // Nothing came for the stall limit.
    bool stalled = false;

    // Something came: the stall limit counts from now.
    void heard() { _stall.start(); }

    // Awaits something new since the last wake-up; goes on at once when it
    // has already come.
    auto next()
    {
        struct Awaiter {
            SocketEvents &events;
            bool await_ready() const noexcept { return std::exchange(events._arrived, false); }
            void await_suspend(std::coroutine_handle<> waiting) noexcept { events._waiting = waiting; }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

    // Resumes the waiting coroutine now, from the caller. The coroutine may
    // end inside, and this object with it.
    void wakeNow()
    {
        if (const std::coroutine_handle<> waiting = std::exchange(_waiting, {})) {
            _arrived = false;
            waiting.resume();
        }
    }

private:
    void _arrive()
    {
        _arrived = true;
        if (!_waiting || _scheduled)
            return;
        _scheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _scheduled = false;
                wakeNow();
            },
            Qt::QueuedConnection);
    }

    QTimer _stall;
    std::coroutine_handle<> _waiting;
    bool _arrived = false;
    bool _scheduled = false;
};

// The request line and head for `request`: GET, its path and query, Host,
// its own header fields (but for any that a line break or NUL would split),
// and nothing that asks for anything but the plain stream.
QByteArray requestHead(const QNetworkRequest &request)
{
    const QUrl url = request.url();
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: " + url.host(QUrl::FullyEncoded).toLatin1();
    if (url.port() >= 0)
        head += ':' + QByteArray::number(url.port());
    head += "\r\n";
    for (const QByteArray &name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        const auto splits = [](const QByteArray &text) {
            return text.contains('\r') || text.contains('\n') || text.contains('\0');
        };
        if (!splits(name) && !splits(value))
            head += name + ": " + value + "\r\n";
    }
    return head + "Accept: application/json\r\n\r\n";
}

// Reads the response's head, then its body: chunked, of a given length, or
// up to the close. take() hands on the body's bytes as they come, and says
// whether the response may go on.
class ResponseReader
{
public:
    enum class State {
        Going, // more may come
        Done,  // the response is over: its body ended, or it is not a 200
    };

    // Takes what came; the body's new bytes are added to `body`.
    State take(QByteArrayView data, QByteArray &body)
    {
        if (_inHead) {
            _head += data;
            const qsizetype end = _head.indexOf("\r\n\r\n");
            if (end < 0)
                return _head.size() > MaxHeadLength ? State::Done : State::Going;
            if (!_readHead(QByteArrayView(_head).first(end)))
                return State::Done;
            _inHead = false;
            const QByteArray rest = _head.mid(end + 4);
            _head.clear();
            return _takeBody(rest, body);
        }
        return _takeBody(data, body);
    }

    // The connection closed: whether that was the body's end (a body up to
    // the close) rather than a cut.
    bool endsAtClose() const { return !_inHead && _coding == Coding::UntilClose; }

private:
    enum class Coding { Chunked, Length, UntilClose };

    // True for a 200 whose body can be read.
    bool _readHead(QByteArrayView head)
    {
        const QList<QByteArray> lines = head.toByteArray().split('\n');
        const QList<QByteArray> status = lines.first().trimmed().split(' ');
        if (status.size() < 2 || !status[0].startsWith("HTTP/1.") || status[1] != "200")
            return false;
        _coding = Coding::UntilClose;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed().toLower();
            if (name == "transfer-encoding") {
                if (!value.endsWith("chunked"))
                    return false; // no other coding is asked for
                _coding = Coding::Chunked;
            } else if (name == "content-length" && _coding != Coding::Chunked) {
                bool number = false;
                _left = value.toLongLong(&number);
                if (!number || _left < 0)
                    return false;
                _coding = Coding::Length;
            }
        }
        return true;
    }

    State _takeBody(QByteArrayView data, QByteArray &body)
    {
        switch (_coding) {
        case Coding::UntilClose:
            body += data;
            return State::Going;
        case Coding::Length: {
            const qint64 taken = std::min<qint64>(_left, data.size());
            body += data.first(taken);
            _left -= taken;
            return _left == 0 ? State::Done : State::Going;
        }
        case Coding::Chunked:
            return _takeChunks(data, body);
        }
        return State::Done;
    }

    // A chunk is its size in hexadecimal (and extensions after ';') on a
    // line, that many bytes and a line break; a size of 0 ends the body.
    State _takeChunks(QByteArrayView data, QByteArray &body)
    {
        while (!data.isEmpty()) {
            if (_left > 0) {
                const qint64 taken = std::min<qint64>(_left, data.size());
                body += data.first(taken);
                data = data.sliced(taken);
                _left -= taken;
                if (_left == 0)
                    _chunkEnd = 2;
                continue;
            }
            if (_chunkEnd > 0) {
                const qint64 taken = std::min<qint64>(_chunkEnd, data.size());
                if (!QByteArrayView("\r\n").last(_chunkEnd).startsWith(data.first(taken)))
                    return State::Done;
                data = data.sliced(taken);
                _chunkEnd -= taken;
                continue;
            }
            const qsizetype lineEnd = data.indexOf('\n');
            _sizeLine += data.first(lineEnd < 0 ? data.size() : lineEnd);
            if (_sizeLine.size() > MaxChunkLineLength)
                return State::Done;
            if (lineEnd < 0)
                return State::Going;
            data = data.sliced(lineEnd + 1);
            QByteArray size = _sizeLine.trimmed();
            _sizeLine.clear();
            if (const qsizetype extension = size.indexOf(';'); extension >= 0)
                size = size.left(extension).trimmed();
            bool number = false;
            _left = size.toLongLong(&number, 16);
            if (!number || _left < 0 || size.startsWith('-') || size.startsWith('+'))
                return State::Done;
            if (_left == 0)
                return State::Done; // the last chunk
        }
        return State::Going;
    }

    bool _inHead = true;
    QByteArray _head;
    Coding _coding = Coding::UntilClose;
    qint64 _left = 0;     // of the body, or of the chunk under way
    qint64 _chunkEnd = 0; // bytes of a chunk's closing line break still to come
    QByteArray _sizeLine; // a chunk's size line while incomplete
};

} // namespace

TrafficStream::TrafficStream(std::chrono::milliseconds stallLimit, QObject *parent)
    : QObject(parent)
    , _stallLimit(stallLimit)
{
}

TrafficStream::~TrafficStream()
{
    // The reading coroutine ends here, and its socket with it.
    close();
}

TrafficStream::Line TrafficStream::readLine(QByteArrayView text)
{
    if (text.endsWith('\r'))
        text.chop(1);
    if (text.trimmed().isEmpty())
        return {Line::Skipped, {}};
    const nlohmann::json line = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (line.is_discarded())
        return {Line::Broken, {}};
    if (!line.is_object())
        return {Line::Skipped, {}};
    const auto up = line.find("up");
    const auto down = line.find("down");
    // Integers alone: nlohmann reads a non-negative integer that fits 64
    // bits as unsigned, and anything else (a sign, a fraction, an exponent,
    // a bigger number) as another kind.
    if (up == line.end() || down == line.end() || !up->is_number_unsigned() || !down->is_number_unsigned())
        return {Line::Skipped, {}};
    return {Line::Counted, {up->get<quint64>(), down->get<quint64>()}};
}

void TrafficStream::open(QNetworkRequest request)
{
    if (_open)
        return;
    _open = true;
    _rates.reset();
    _read(std::move(request), ++_round);
}

void TrafficStream::close()
{
    if (!_open)
        return;
    _finish();
    // The coroutine finds its round over and ends, now.
    if (const std::function<void()> wake = std::exchange(_wakeReader, nullptr))
        wake();
}

void TrafficStream::_finish()
{
    _open = false;
    ++_round;
    _rates.reset();
    QTcpSocket *socket = _socket;
    _socket = nullptr;
    if (socket)
        socket->abort();
}

QCoro::Task<> TrafficStream::_read(QNetworkRequest request, quint64 round)
{
    QPointer self(this);
    const auto current = [&self, round] { return self && self->_round == round; };

    // The coroutine's own: it ends the connection when it ends.
    const std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    // Straight to the core: the system's proxy may well be the core's own
    // proxy port.
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->setReadBufferSize(ReadBufferSize);
    _socket = socket.get();
    SocketEvents events(socket.get(), _stallLimit);
    _wakeReader = [&events] { events.wakeNow(); };
    const QUrl url = request.url();
    socket->connectToHost(url.host(), quint16(url.port(80)));

    ResponseReader response;
    QByteArray pending; // the line in the making
    bool asked = false;
    bool over = false;  // the stream ended on its own
    while (!over) {
        co_await events.next();
        if (!current())
            break; // closed, or this object is gone
        if (events.stalled) {
            over = true;
            break;
        }
        if (!asked && socket->state() == QAbstractSocket::ConnectedState) {
            asked = true;
            socket->write(requestHead(request));
        }

        std::optional<Rates> latest;
        while (!over && socket->bytesAvailable() > 0) {
            events.heard();
            const QByteArray data = socket->read(ReadPiece);
            over = response.take(data, pending) == ResponseReader::State::Done;
            qsizetype start = 0;
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
                const qsizetype length = end - start;
                const Line line = length > MaxLineLength ? Line{}
                                                         : readLine(QByteArrayView(pending).sliced(start, length));
                start = end + 1;
                if (line.kind == Line::Broken) {
                    over = true;
                    break;
                }
                if (line.kind == Line::Counted)
                    latest = line.rates;
            }
            pending.remove(0, start);
            if (pending.size() > MaxLineLength)
                over = true;
        }
        if (latest && !over) {
            _rates = latest;
            emit ratesChanged();
            if (!current())
                break;
        }
        // A connection that closed or failed is the end (whatever it held
        // was read above).
        if (socket->state() == QAbstractSocket::UnconnectedState)
            over = true;
    }

    socket->abort();
    if (over && current()) {
        _wakeReader = nullptr;
        _finish();
        emit ended();
    }
}
