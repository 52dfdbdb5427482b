#pragma once

#include <QHash>
#include <QString>

#include <optional>

// What the stand-in takes from its configuration file. Only top-level
// "key: value" lines are read; every other line is ignored.
struct CoreConfig
{
    // Control interface; absent when the file has no "external-controller"
    // (or an empty one). It is always served on 127.0.0.1 whatever host the
    // file names.
    std::optional<quint16> controlPort;
    QString controlAddress; // as written in the file, for the log
    // Control secret; empty means every control request is accepted.
    QString secret;
    // Local HTTP proxy: "mixed-port", else "port", else 7890.
    quint16 proxyPort = 7890;

    // Behaviour switches for tests.
    int startDelayMs = 0;              // "standin-start-delay-ms"
    bool neverReady = false;           // "standin-never-ready"
    int versionStatus = 200;           // "standin-version-status"
    std::optional<int> exitCode;       // "standin-exit-code"
    bool proxySilent = false;          // "standin-proxy-silent"
};

// The top-level scalar entries of a YAML text: key to unquoted value. When a
// key occurs more than once the first occurrence counts, so the control
// section written in front of the rest wins.
QHash<QString, QString> topLevelEntries(const QString& text);

// Reads the configuration from the file's text. Returns nothing and sets
// error for a value that cannot be used (a bad port, a bad number).
std::optional<CoreConfig> parseCoreConfig(const QString& text, QString* error);
