#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

// The log's second guard against secrets; the first is that no secret is
// ever handed to the log. It takes out of a line of text:
//
// - every value it was told to keep out (a password, a token, the core's
//   control secret, an invite code, an e-mail address), wherever it stands;
// - whatever looks like an e-mail address, a bearer token or the value of a
//   "password", "token" or "secret" entry.
//
// What it takes out becomes Marker. Of a value to keep out it holds only
// the length and a hash keyed with a random number of its own, never the
// text: the log's guard is no further place where a password lies in the
// clear. A stretch of text that happens to hash alike is taken out too,
// which costs the log a few characters and nothing else.
class LogScrubber
{
public:
    static constexpr auto Marker = "[removed]";
    // Shorter values are not kept out: they would take out ordinary words.
    static constexpr qsizetype MinLength = 4;
    static constexpr qsizetype MaxLength = 4096;
    // How many values it keeps out at most; more are let go.
    static constexpr qsizetype MaxValues = 256;

    LogScrubber();

    // Ignored when shorter than MinLength or longer than MaxLength bytes
    // (as UTF-8) or once MaxValues are kept out.
    void keepOut(const QString &value);

    // The line with everything it keeps out replaced by Marker.
    QString scrubbed(const QString &line) const;

private:
    size_t _hash(const char *data, qsizetype length) const;
    QByteArray _withoutValues(QByteArray text) const;

    size_t _seed;
    // Length in bytes → the keyed hashes of the values of that length.
    QHash<qsizetype, QSet<size_t>> _values;
    qsizetype _count = 0;
};
