#include "pages/live_traffic.h"

#include "engine/connection.h"
#include "pages/connection_control.h"
#include "pages/traffic_text.h"

LiveTraffic::LiveTraffic(Connection &connection, ConnectionControl &control, QUrl streamUrl, QObject *parent)
    : QObject(parent)
    , _connection(connection)
    , _control(control)
    , _streamUrl(std::move(streamUrl))
{
    _clock.setSingleShot(true);
    _clock.setTimerType(Qt::PreciseTimer);
    connect(&_clock, &QTimer::timeout, this, [this] {
        _show();
        _scheduleTick();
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
            _openStream();
            _scheduleTick();
        } else {
            _clock.stop();
            _stream.close();
        }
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

void LiveTraffic::_scheduleTick()
{
    // Timers never fire early: the tick finds the new second.
    _clock.start(int(1000 - _since.elapsed() % 1000));
}

void LiveTraffic::_show()
{
    QString duration;
    QString rates;
    if (_active && !_control.connecting()) {
        duration = TrafficText::duration(_since.elapsed() / 1000);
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
