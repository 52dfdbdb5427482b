#pragma once

#include <QColor>
#include <QString>

#include <nlohmann/json.hpp>

// One entry of the node list as its row shows it. The list comes from the
// service as it is: a member of an unexpected kind (text in "delay", a number
// in "name", an object anywhere) reads as missing, and an entry that is no
// object at all reads as one without members. A figure the entry does not
// send (region entries send none) is shown as "—", never as a 0 that would
// read as a measurement; a 0 that is sent is shown as 0.
struct NodeRow {
    QString name;                          // "" when missing
    QString flag = QStringLiteral("🌏");   // when missing
    bool hasName = false;
    bool hasFlag = false;
    qint64 delay = 0;                      // milliseconds
    qint64 load = 0;                       // percent
    qint64 bandwidth = 0;                  // megabits per second
    double uptime = 0;                     // percent
    // Which of the four figures the entry sent.
    bool hasDelay = false;
    bool hasLoad = false;
    bool hasBandwidth = false;
    bool hasUptime = false;
    bool isReal = false;                   // a real node, not a region entry
    QString region;                        // of a region entry; "" when missing

    static NodeRow of(const nlohmann::json &entry);

    // The chip's label for this entry: flag, one blank, name.
    QString label() const { return flag + QLatin1Char(' ') + name; }

    QString delayText() const;     // "38 ms", or Missing
    QString loadText() const;      // "42%", or Missing
    QString bandwidthText() const; // "1000 Mbps", or Missing
    QString uptimeText() const;    // "在线 99.5%", or "在线 " + Missing
    // Green, amber or red; Unknown for a figure not sent.
    QColor delayColor() const;
    QColor loadColor() const;
    // How far the load bar is filled, 0 to 1.
    double loadFraction() const;

    static const QColor Green;
    static const QColor Amber;
    static const QColor Red;
    static const QColor Unknown; // the muted grey of the theme
    static const QString Missing; // "—"

    // A real number in its shortest form that reads back to the same value,
    // with at least one digit after the point: 99.5, 100.0, 0.0.
    static QString shortestDecimal(double value);
};
