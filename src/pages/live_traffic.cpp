#include "pages/live_traffic.h"

#include "engine/connection.h"
#include "pages/connection_control.h"
#include "pages/traffic_text.h"

#include <algorithm>

namespace {

constexpr qint64 Second = 1000;
// Where in each second of the clock the core's lines are made to come:
// half-way, as far as can be from either change of second, so that the
// lines' small delays never skip a second or show one twice.
constexpr qint64 LinePhase = 500;
// Where the clock ticks on its own: a little after a line was due.
constexpr qint64 TickPhase = 700;
// Lines closer together than this wait for the next tick or line.
constexpr qint64 LineGap = 800;

} // namespace

LiveTraffic::LiveTraffic(Connection &connection, ConnectionControl &control, QUrl streamUrl, QObject *parent)
    : QObject(parent)
    , _connection(connection)
    , _control(control)
    , _streamUrl(std::move(streamUrl))
{
    _clock.setSingleShot(true);
    _clock.setTimerType(Qt::PreciseTimer);
    connect(&_clock, &QTimer::timeout, this, &LiveTraffic::_tick);
    connect(&_stream, &TrafficStream::ratesChanged, this, &LiveTraffic::_line);
    connect(&_stream, &TrafficStream::ended, this, [this] {
        _aligned = false;
        _show();
    });
    connect(&_control, &ConnectionControl::changed, this, &LiveTraffic::_follow);
    connect(&_connection, &Connection::aliveChecked, this, &LiveTraffic::_aliveChecked);
}

void LiveTraffic::leave()
{
    _leaving = true;
    _follow();
}

void LiveTraffic::_follow()
{
    const bool wanted = !_leaving && _control.connected();
    if (wanted != _active) {
        _active = wanted;
        if (_active) {
            _since.start();
            _shift = 0;
            _aligned = false;
            _seconds = 0;
            _lastTick = -Second;
            _openStream();
            _tick();
            return;
        }
        _clock.stop();
        _stream.close();
    }
    _show();
}

void LiveTraffic::_aliveChecked(bool alive)
{
    if (alive && _active && !_stream.isOpen())
        _openStream();
}

void LiveTraffic::_openStream()
{
    // Only a core of the program's own is asked.
    if (!_connection.engine().isRunning())
        return;
    QNetworkRequest request = _connection.engine().controlRequest(QStringLiteral("/traffic"));
    if (!_streamUrl.isEmpty())
        request.setUrl(_streamUrl);
    _stream.open(std::move(request));
}

void LiveTraffic::_line()
{
    if (!_active)
        return;
    const qint64 now = _since.elapsed();
    if (!_aligned) {
        // The clock's seconds turn half-way between this stream's lines.
        _aligned = true;
        _shift = ((LinePhase - now) % Second + Second) % Second;
    } else if (now - _lastTick < LineGap) {
        return;
    }
    _tick();
}

void LiveTraffic::_tick()
{
    _show();
    _lastTick = _since.elapsed();
    // On its own only when no line came: just after the next one is due.
    const qint64 phase = (_lastTick + _shift) % Second;
    _clock.start(int(phase < LinePhase ? TickPhase - phase : Second - phase + TickPhase));
}

void LiveTraffic::_show()
{
    QString duration;
    QString rates;
    if (_active && !_control.connecting()) {
        // Never back, when a new stream's lines move the clock's seconds.
        _seconds = std::max(_seconds, (_since.elapsed() + _shift) / Second);
        duration = TrafficText::duration(_seconds);
        if (const std::optional<TrafficStream::Rates> latest = _stream.rates())
            rates = TrafficText::rates(latest->up, latest->down);
    }
    QString text = rates.isEmpty() ? duration : rates + QStringLiteral(" · ") + duration;
    if (text == _text && duration == _duration && rates == _rates)
        return;
    _text = std::move(text);
    _duration = std::move(duration);
    _rates = std::move(rates);
    emit changed();
}
