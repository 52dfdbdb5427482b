#include "util/log_scrubber.h"

#include <QHashFunctions>
#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

namespace {

// What a secret looks like where it is written down. Each replaces only the
// part that is the secret.
struct Pattern {
    QRegularExpression expression;
    QString replacement;
};

const QList<Pattern> &patterns()
{
    static const QString marker = QString::fromLatin1(LogScrubber::Marker);
    static const QList<Pattern> list{
        // An e-mail address.
        {QRegularExpression(QStringLiteral(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+)")), marker},
        // "Authorization: Bearer <token>" and the like.
        {QRegularExpression(QStringLiteral(R"(\b(Bearer)\s+[^\s"',;]+)"),
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1 ") + marker},
        // "password": "…", token=…, secret: … (JSON, query strings, YAML).
        {QRegularExpression(QStringLiteral(R"((\"?\b(?:password|passwd|token|secret)\"?\s*[:=]\s*)(\"[^\"]*\"|[^\s,;&}]+))"),
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1") + marker},
    };
    return list;
}

} // namespace

LogScrubber::LogScrubber()
    : _seed(size_t(QRandomGenerator::system()->generate64()) | 1)
{
}

size_t LogScrubber::_hash(const char *data, qsizetype length) const
{
    return qHashBits(data, size_t(length), _seed);
}

void LogScrubber::keepOut(const QString &value)
{
    const QByteArray bytes = value.toUtf8();
    if (bytes.size() < MinLength || bytes.size() > MaxLength || _count >= MaxValues)
        return;
    QSet<size_t> &hashes = _values[bytes.size()];
    const size_t hash = _hash(bytes.constData(), bytes.size());
    if (!hashes.contains(hash)) {
        hashes.insert(hash);
        ++_count;
    }
}

QByteArray LogScrubber::_withoutValues(QByteArray text) const
{
    if (_values.isEmpty())
        return text;
    // The longest first, so that a value holding a shorter one goes whole.
    QList<qsizetype> lengths = _values.keys();
    std::sort(lengths.begin(), lengths.end(), std::greater<>());
    const QByteArray marker(Marker);
    for (const qsizetype length : lengths) {
        if (text.size() < length)
            continue;
        const QSet<size_t> &hashes = _values[length];
        QByteArray out;
        qsizetype kept = 0; // text before this has been copied or replaced
        for (qsizetype at = 0; at + length <= text.size();) {
            if (hashes.contains(_hash(text.constData() + at, length))) {
                out += QByteArrayView(text).sliced(kept, at - kept);
                out += marker;
                at += length;
                kept = at;
            } else {
                ++at;
            }
        }
        if (kept > 0) {
            out += QByteArrayView(text).sliced(kept);
            text = out;
        }
    }
    return text;
}

QString LogScrubber::scrubbed(const QString &line) const
{
    QString text = QString::fromUtf8(_withoutValues(line.toUtf8()));
    for (const Pattern &pattern : patterns())
        text.replace(pattern.expression, pattern.replacement);
    return text;
}
