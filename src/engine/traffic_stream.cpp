#include "engine/traffic_stream.h"
#include "engine/http_response_reader.h"
#include "engine/socket_events.h"

#include <QNetworkProxy>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <utility>

namespace {

// Read from the socket at a time; what a line may grow to stays bounded.
constexpr qint64 ReadPiece = 4096;
// Bytes the socket holds before it stops reading from the network.
constexpr qint64 ReadBufferSize = 64 * 1024;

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

    HttpResponseReader response;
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
            over = response.take(data, pending) == HttpResponseReader::State::Done;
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
