#pragma once

#include "engine/traffic_stream.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class Connection;
class ConnectionControl;

// The live traffic and the time connected, as a small line of the main
// screen and the tray's tooltip show them while connected.
//
// While the round button's connection is up, the core's traffic stream is
// open (TrafficStream) and a clock counts from the moment it came up. The
// texts change with the stream's lines, a line a second, and the clock's
// seconds turn half-way between them, so that the time and the rates change
// together, once a second; without lines the clock ticks on its own. A
// stream that ends or fails shows nothing more than the time connected, and
// is opened again on the next alive check that finds the internet answering;
// it never counts as a loss (the alive check alone decides that). When not
// connected, nothing is open, nothing ticks and the texts are empty.
class LiveTraffic : public QObject
{
    Q_OBJECT

public:
    // `streamUrl`: where the traffic is read, with the core's control secret;
    // empty: the core's own /traffic.
    LiveTraffic(Connection &connection, ConnectionControl &control, QUrl streamUrl = {},
                QObject *parent = nullptr);

    // The main screen's line: "↑ 12.4 KB/s  ↓ 1.2 MB/s · 01:23:45", the time
    // alone while no rates are known; empty unless connected (and not still
    // finishing the connect).
    QString text() const { return _text; }
    // Its parts: "01:23:45" and "↑ 12.4 KB/s  ↓ 1.2 MB/s"; empty when not shown.
    QString durationText() const { return _duration; }
    QString ratesText() const { return _rates; }

    // The screen is being left: nothing is open or shown any more.
    void leave();

signals:
    void changed();

private:
    friend class MainPageStateTest;

    // Follows the round button's connection.
    void _follow();
    void _aliveChecked(bool alive);
    void _openStream();
    // A line of the stream came.
    void _line();
    // Shows the texts as they are now, and sets the clock's next tick of its
    // own.
    void _tick();
    // Brings the texts up to date; changed() only when one changed.
    void _show();

    Connection &_connection;
    ConnectionControl &_control;
    QUrl _streamUrl;
    TrafficStream _stream;
    QTimer _clock;
    QElapsedTimer _since;     // since the connection came up
    qint64 _shift = 0;        // ms the clock's seconds turn ahead of _since's
    bool _aligned = false;    // _shift set for the stream's lines
    qint64 _seconds = 0;      // shown
    qint64 _lastTick = 0;     // on _since
    bool _active = false;     // connected: the clock runs, the stream is wanted
    bool _leaving = false;
    QString _text;
    QString _duration;
    QString _rates;
};
