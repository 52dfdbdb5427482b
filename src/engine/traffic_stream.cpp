#include "engine/traffic_stream.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <nlohmann/json.hpp>

#include <coroutine>
#include <utility>

namespace {

// Read from the reply at a time; what a line may grow to stays bounded.
constexpr qint64 ReadPiece = 4096;
// Bytes the network layer holds for the stream before it stops reading.
constexpr qint64 ReplyBufferSize = 64 * 1024;

// Wakes the coroutine that reads a reply once something has come (data, the
// end), from the event loop, and once only however many signals came before
// it ran: awaiting the reply's signals one by one would resume it again for
// a signal that came while it was already queued to go on. Lives in the
// coroutine's frame, so that nothing can resume a coroutine that has ended.
class ReplyEvents : public QObject
{
public:
    explicit ReplyEvents(QNetworkReply *reply)
    {
        connect(reply, &QNetworkReply::readyRead, this, &ReplyEvents::_arrive);
        connect(reply, &QNetworkReply::finished, this, &ReplyEvents::_arrive);
    }

    // Awaits something new since the last wake-up; goes on at once when it
    // has already come.
    auto next()
    {
        struct Awaiter {
            ReplyEvents &events;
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

    std::coroutine_handle<> _waiting;
    bool _arrived = false;
    bool _scheduled = false;
};

} // namespace

TrafficStream::TrafficStream(std::chrono::milliseconds stallLimit, QObject *parent)
    : QObject(parent)
    , _stallLimit(stallLimit)
{
}

TrafficStream::~TrafficStream()
{
    // The reading coroutine ends here, before the manager and its reply go.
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
    if (!_manager) {
        _manager = std::make_unique<QNetworkAccessManager>();
        // Straight to the core: the system's proxy may well be the core's
        // own proxy port.
        _manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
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
    QNetworkReply *reply = _reply;
    _reply = nullptr;
    if (reply)
        reply->abort();
}

QCoro::Task<> TrafficStream::_read(QNetworkRequest request, quint64 round)
{
    QPointer self(this);
    const auto current = [&self, round] { return self && self->_round == round; };

    request.setTransferTimeout(int(_stallLimit.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The manager owns the reply: gone with it, when this object goes in a
    // slot of its own signals.
    QPointer<QNetworkReply> reply = _manager->get(request);
    reply->setReadBufferSize(ReplyBufferSize);
    _reply = reply;
    ReplyEvents events(reply);
    _wakeReader = [&events] { events.wakeNow(); };

    QByteArray pending; // the line in the making
    bool over = false;  // the stream ended on its own
    while (!over) {
        co_await events.next();
        if (!current() || !reply)
            break; // closed, or this object is gone

        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() != 200) {
            over = true;
            break;
        }
        std::optional<Rates> latest;
        while (!over && reply->bytesAvailable() > 0) {
            pending += reply->read(ReadPiece);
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
        if (over)
            break;
        if (latest) {
            _rates = latest;
            emit ratesChanged();
            if (!current() || !reply)
                break;
        }
        over = reply->isFinished();
    }

    // Whatever ended it, the reply goes; whoever closed it has let the
    // coroutine go already.
    if (reply) {
        reply->abort();
        reply->deleteLater();
    }
    if (over && current()) {
        _wakeReader = nullptr;
        _finish();
        emit ended();
    }
}
