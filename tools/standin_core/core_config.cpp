#include "core_config.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Removes quotes from a quoted scalar, or a trailing comment from a plain one.
QString scalarValue(const QString& raw)
{
    const QString value = raw.trimmed();
    if (value.startsWith(u'"')) {
        QString out;
        for (qsizetype i = 1; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (c == u'"')
                return out;
            if (c == u'\\' && i + 1 < value.size()) {
                const QChar e = value.at(++i);
                switch (e.unicode()) {
                case 'n': out += u'\n'; break;
                case 't': out += u'\t'; break;
                default: out += e; break;
                }
                continue;
            }
            out += c;
        }
        return out; // unterminated: take what is there
    }
    if (value.startsWith(u'\'')) {
        QString out;
        for (qsizetype i = 1; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (c == u'\'') {
                if (i + 1 < value.size() && value.at(i + 1) == u'\'') {
                    out += u'\'';
                    ++i;
                    continue;
                }
                return out;
            }
            out += c;
        }
        return out;
    }
    // A comment starts at a '#' that follows white space.
    static const QRegularExpression comment(QStringLiteral("\\s#"));
    const qsizetype hash = value.indexOf(comment);
    return (hash >= 0 ? value.left(hash) : value).trimmed();
}

std::optional<int> parseInt(const QString& text, int min, int max)
{
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    if (!ok || n < min || n > max)
        return std::nullopt;
    return n;
}

std::optional<bool> parseBool(const QString& text)
{
    if (text.compare(u"true", Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(u"false", Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

} // namespace

QHash<QString, QString> topLevelEntries(const QString& text)
{
    static const QRegularExpression entry(
        QStringLiteral("^([A-Za-z0-9_.-]+):(?:[ \\t]+(.*))?$"));
    QHash<QString, QString> entries;
    QString body = text;
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    const QStringList lines = body.split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QRegularExpressionMatch m = entry.match(line);
        if (!m.hasMatch())
            continue; // indented, comment, list item, document marker, ...
        const QString key = m.captured(1);
        if (!entries.contains(key))
            entries.insert(key, scalarValue(m.captured(2)));
    }
    return entries;
}

std::optional<CoreConfig> parseCoreConfig(const QString& text, QString* error)
{
    const QHash<QString, QString> entries = topLevelEntries(text);
    CoreConfig config;
    auto fail = [&](const QString& key, const QString& why) {
        if (error)
            *error = QStringLiteral("bad value for \"%1\": \"%2\" (%3)").arg(key, entries.value(key), why);
        return std::nullopt;
    };

    if (const QString controller = entries.value(QStringLiteral("external-controller")); !controller.isEmpty()) {
        const qsizetype colon = controller.lastIndexOf(u':');
        const auto port = colon >= 0 ? parseInt(controller.mid(colon + 1), 1, 65535) : std::nullopt;
        if (!port)
            return fail(QStringLiteral("external-controller"), QStringLiteral("expected host:port"));
        config.controlPort = static_cast<quint16>(*port);
        config.controlAddress = controller;
    }
    config.secret = entries.value(QStringLiteral("secret"));

    for (const QString& key : {QStringLiteral("mixed-port"), QStringLiteral("port")}) {
        if (!entries.contains(key))
            continue;
        const auto port = parseInt(entries.value(key), 1, 65535);
        if (!port)
            return fail(key, QStringLiteral("expected a port number 1-65535"));
        config.proxyPort = static_cast<quint16>(*port);
        break;
    }

    if (const QString key = QStringLiteral("standin-start-delay-ms"); entries.contains(key)) {
        const auto n = parseInt(entries.value(key), 0, 3600000);
        if (!n)
            return fail(key, QStringLiteral("expected milliseconds 0-3600000"));
        config.startDelayMs = *n;
    }
    if (const QString key = QStringLiteral("standin-never-ready"); entries.contains(key)) {
        const auto b = parseBool(entries.value(key));
        if (!b)
            return fail(key, QStringLiteral("expected true or false"));
        config.neverReady = *b;
    }
    if (const QString key = QStringLiteral("standin-version-status"); entries.contains(key)) {
        const auto n = parseInt(entries.value(key), 100, 599);
        if (!n)
            return fail(key, QStringLiteral("expected an HTTP status 100-599"));
        config.versionStatus = *n;
    }
    if (const QString key = QStringLiteral("standin-exit-code"); entries.contains(key)) {
        const auto n = parseInt(entries.value(key), 0, 255);
        if (!n)
            return fail(key, QStringLiteral("expected an exit code 0-255"));
        config.exitCode = *n;
    }
    if (const QString key = QStringLiteral("standin-proxy-silent"); entries.contains(key)) {
        const auto b = parseBool(entries.value(key));
        if (!b)
            return fail(key, QStringLiteral("expected true or false"));
        config.proxySilent = *b;
    }
    return config;
}
