/*
 * Writes byte rates and connection times as short texts, picking the unit by the figure as it will
 * look once rounded.
 */
#include "pages/traffic_text.h"

#include <algorithm>
#include <array>

namespace TrafficText {

QString rate(quint64 bytesPerSecond)
{
    static constexpr std::array<const char *, 7> Units{"B/s", "KB/s", "MB/s", "GB/s", "TB/s", "PB/s", "EB/s"};
    if (bytesPerSecond < 1024)
        return QString::number(bytesPerSecond) + QStringLiteral(" B/s");
    double value = double(bytesPerSecond);
    size_t unit = 0;
    // The largest quint64 is just under 16 EB/s, so the last unit is enough.
    while (value >= 1024 && unit + 1 < Units.size()) {
        value /= 1024;
        ++unit;
    }
    // As written: 99.95 would show as "100.0", 1023.5 as "1024".
    QString figure;
    if (value < 99.95) {
        figure = QString::number(value, 'f', 1);
    } else if (value < 1023.5 || unit + 1 == Units.size()) {
        figure = QString::number(value, 'f', 0);
    } else {
        // 1048575 bytes are 1023.999 KB, shown as "1.0 MB/s". A next unit exists, since the last
        // one took the branch above.
        figure = QString::number(value / 1024, 'f', 1);
        ++unit;
    }
    return figure + QLatin1Char(' ') + QLatin1String(Units[unit]);
}

QString rates(quint64 up, quint64 down)
{
    return QStringLiteral("↑ ") + rate(up) + QStringLiteral("  ↓ ") + rate(down);
}

QString duration(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    // Two digits are a minimum, so hours may grow wider. 5025 seconds give 1, 83 % 60 = 23 and 45:
    // "01:23:45".
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace TrafficText
