#pragma once

#include <QColor>
#include <QString>

#include <nlohmann/json.hpp>

// One entry of the node list as its row shows it. The list comes from the
// service as it is: a member of an unexpected kind (text in "delay", a number
// in "name", an object anywhere) reads as missing, and an entry that is no
// object at all reads as one without members.
struct NodeRow {
    QString name;                          // "" when missing
    QString flag = QStringLiteral("🌏");   // when missing
    bool hasName = false;
    bool hasFlag = false;
    qint64 delay = 0;                      // milliseconds
    qint64 load = 0;                       // percent
    qint64 bandwidth = 0;                  // megabits per second
    double uptime = 0;                     // percent
    bool isReal = false;                   // a real node, not a region entry
    QString region;                        // of a region entry; "" when missing

    static NodeRow of(const nlohmann::json &entry);

    // The chip's label for this entry: flag, one blank, name.
    QString label() const { return flag + QLatin1Char(' ') + name; }

    QString delayText() const;     // "38 ms"
    QString loadText() const;      // "42%"
    QString bandwidthText() const; // "1000 Mbps"
    QString uptimeText() const;    // "在线 99.5%"
    QColor delayColor() const;
    QColor loadColor() const;
    // How far the load bar is filled, 0 to 1.
    double loadFraction() const;

    static const QColor Green;
    static const QColor Amber;
    static const QColor Red;

    // A real number in its shortest form that reads back to the same value,
    // with at least one digit after the point: 99.5, 100.0, 0.0.
    static QString shortestDecimal(double value);
};
