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

// The value written after a top-level key on the same line, read the way a
// YAML parser reads it: a plain scalar without its comment, a double-quoted
// scalar with its escapes, a single-quoted one with '' for a quote; "~",
// "null" and nothing at all are null (empty text). What is not a string
// (an alias, a flow collection, a tag, a block scalar) or not valid YAML
// (": " inside a plain scalar, a reserved first character, an unknown escape)
// has a `problem` instead; it counts only when the stand-in needs that key.
struct TopLevelValue
{
    QString raw;     // as written, for messages
    QString text;    // the string, when there is no problem
    QString problem; // why it is not a string
};

// The top-level entries of a YAML text that have their value on the key's
// line. When a key occurs more than once the first occurrence counts (a file
// that has one is refused before: see duplicateTopLevelKey).
QHash<QString, TopLevelValue> topLevelEntries(const QString& text);

// A key that the top-level mapping of a document defines twice, which the
// core's YAML reader refuses; lines count from 1.
struct DuplicateKey
{
    QString key;
    int line = 0;      // of the second definition
    int firstLine = 0; // of the first
};

// The first key defined twice in the top-level mapping of one document:
// plain or quoted, at the left margin, before ':' and a blank or the end of
// the line. Keys of nested mappings and of other documents do not count.
std::optional<DuplicateKey> duplicateTopLevelKey(const QString& text);

// Reads the configuration from the file's text. Returns nothing and sets
// error for a key defined twice, as the core does, and for a value that
// cannot be used (a bad port, a bad number).
std::optional<CoreConfig> parseCoreConfig(const QString& text, QString* error);
