#pragma once

#include <QString>
#include <QtGlobal>

// How the main screen and the tray write the live traffic and the time
// connected. Pure functions.
namespace TrafficText {

// A rate in the binary units the desktop's proxy clients use: "0 B/s",
// "512 B/s", "12.4 KB/s", "1.2 MB/s", "356 MB/s"; one decimal below 100,
// none from 100 on, and the next unit once a figure would reach 1024.
QString rate(quint64 bytesPerSecond);

// Both rates: "↑ 12.4 KB/s  ↓ 1.2 MB/s".
QString rates(quint64 up, quint64 down);

// A time connected: "00:00:07", "01:23:45", "100:00:00"; below 0 is 0.
QString duration(qint64 seconds);

} // namespace TrafficText
