/*
 * Turns the text of a YAML-like file into a checked CoreConfig, going over its lines twice. The
 * first pass looks for a key defined twice and ends the parse if it finds one; the second maps
 * each plain top-level key to its scalar, which carries either a text or a problem. After that the
 * problems of the keys in use are checked, and their texts are converted within fixed ranges. The
 * first failure ends the work with one message. The duplicate check has its own, wider key
 * pattern, which also takes quoted keys.
 */
#include "core_config.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// The rest of a line after a closing quote: nothing, or a comment.
bool onlyCommentLeft(QStringView rest)
{
    // A '#' opens a comment only after a blank: "a" #x passes, "a"#x does not. When trimmed is not
    // empty, rest is not either, so at(0) has a character to read.
    const QStringView trimmed = rest.trimmed();
    return trimmed.isEmpty() || (trimmed.startsWith(u'#') && isBlank(rest.at(0)));
}

// The escapes of a YAML double-quoted scalar.
bool unescape(QStringView value, qsizetype& i, QString& out)
{
    // On entry i is at the backslash; on success it is left at the last character used, so that
    // the caller's ++i goes on to the next one. A backslash at the very end escapes nothing and
    // fails.
    if (i + 1 >= value.size())
        return false;
    const QChar e = value.at(++i);
    int digits = 0;
    switch (e.unicode()) {
    case '0': out += QChar(0); return true;
    case 'a': out += QChar(7); return true;
    case 'b': out += QChar(8); return true;
    case 't': case '\t': out += u'\t'; return true;
    case 'n': out += u'\n'; return true;
    case 'v': out += QChar(11); return true;
    case 'f': out += QChar(12); return true;
    case 'r': out += u'\r'; return true;
    case 'e': out += QChar(27); return true;
    case ' ': case '"': case '/': case '\\': out += e; return true;
    case 'N': out += QChar(0x85); return true;
    case '_': out += QChar(0xA0); return true;
    case 'L': out += QChar(0x2028); return true;
    case 'P': out += QChar(0x2029); return true;
    case 'x': digits = 2; break;
    case 'u': digits = 4; break;
    case 'U': digits = 8; break;
    default: return false;
    }
    // Here i is at the letter and the digits take i + 1 to i + digits. For \x41 two more
    // characters must exist; the result is 'A' and i moves on by 2.
    if (i + digits >= value.size())
        return false;
    bool ok = false;
    const uint code = value.mid(i + 1, digits).toUInt(&ok, 16);
    // Surrogate halves are no characters by themselves, and nothing lies above 0x10FFFF.
    if (!ok || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
        return false;
    const char32_t c = code;
    // A code above 0xFFFF, such as \U0001F600, needs two UTF-16 units, which a single QChar cannot
    // hold.
    out += QString::fromUcs4(&c, 1);
    i += digits;
    return true;
}

// Needs a trimmed value that begins with its quote. When a problem is set, text may hold the part
// read so far, so callers must look at problem first.
TopLevelValue quotedScalar(const QString& raw, QStringView value)
{
    TopLevelValue result{raw, {}, {}};
    const QChar quote = value.at(0);
    for (qsizetype i = 1; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (quote == u'"' && c == u'\\') {
            if (!unescape(value, i, result.text)) {
                result.problem = QStringLiteral("an unknown escape in a double-quoted scalar");
                return result;
            }
        } else if (c == quote && quote == u'\'' && i + 1 < value.size() && value.at(i + 1) == u'\'') {
            // A doubled single quote stands for one: 'it''s' gives it's. This has to be tested
            // before the closing quote, or the scalar would end after "it".
            result.text += c;
            ++i;
        } else if (c == quote) {
            if (!onlyCommentLeft(value.mid(i + 1)))
                result.problem = QStringLiteral("text after the closing quote");
            return result;
        } else {
            result.text += c;
        }
    }
    // The loop ran out without a closing quote, as with a lone quote or a scalar that goes on over
    // further lines.
    result.problem = QStringLiteral("a quoted scalar that does not end on its line");
    return result;
}

// The first character decides the kind of scalar. An empty text with an empty problem means null,
// which differs from a value that could not be read.
TopLevelValue scalarValue(const QString& raw)
{
    const QString value = raw.trimmed();
    TopLevelValue result{raw, {}, {}};
    if (value.isEmpty() || value.startsWith(u'#'))
        return result; // null
    const QChar first = value.at(0);
    if (first == u'"' || first == u'\'')
        return quotedScalar(raw, value);
    if (first == u'&') {
        // An anchor names the value that follows it.
        static const QRegularExpression blank(QStringLiteral("[ \t]"));
        const qsizetype end = value.indexOf(blank);
        // For "&a 7890" the call reads " 7890". The raw text is then put back whole, so messages
        // show the anchor too. An anchor with nothing after it is null.
        TopLevelValue named = scalarValue(end < 0 ? QString() : value.mid(end));
        named.raw = raw;
        return named;
    }
    if (first == u'*') {
        result.problem = QStringLiteral("an alias, not a string");
        return result;
    }
    if (first == u'!') {
        result.problem = QStringLiteral("a tagged value, which the stand-in does not read");
        return result;
    }
    if (first == u'[' || first == u'{') {
        result.problem = QStringLiteral("a flow collection, not a string");
        return result;
    }
    if (first == u'|' || first == u'>') {
        result.problem = QStringLiteral("a block scalar, which the stand-in does not read");
        return result;
    }
    // These three are indicators only when alone or before a blank: "- 5" is refused, while "-5"
    // goes on as a plain scalar.
    const bool indicatorAlone = (first == u'-' || first == u'?' || first == u':')
                                && (value.size() == 1 || isBlank(value.at(1)));
    if (indicatorAlone || QStringLiteral("]},%@`").contains(first)) {
        result.problem = QStringLiteral("'%1' cannot begin a plain scalar here").arg(first);
        return result;
    }

    // A plain scalar: a comment starts at a '#' that follows white space; a
    // ':' followed by white space would begin a mapping, which YAML does not
    // allow here.
    static const QRegularExpression comment(QStringLiteral("[ \t]#"));
    // "a#b" stays whole and "a #b" becomes "a". The cut comes before the mapping test, so a colon
    // inside a comment, as in "7890 # was: 80", does no harm.
    const qsizetype hash = value.indexOf(comment);
    const QString plain = (hash >= 0 ? value.left(hash) : value).trimmed();
    static const QRegularExpression mappingValue(QStringLiteral(":([ \t]|$)"));
    if (plain.contains(mappingValue)) {
        result.problem = QStringLiteral("': ' inside a plain scalar");
        return result;
    }
    static const QStringList nulls{QStringLiteral("~"), QStringLiteral("null"), QStringLiteral("Null"),
                                   QStringLiteral("NULL")};
    // Only these exact spellings are null. A quoted "null" was returned earlier and stays a
    // string.
    if (!nulls.contains(plain))
        result.text = plain;
    return result;
}

// The key of a line that begins a top-level mapping entry, as YAML reads it.
std::optional<QString> topLevelKey(QStringView line)
{
    // The groups hold a double-quoted, a single-quoted and a plain key. The plain one is matched
    // lazily, so it ends at the first colon before a blank or the line's end: "a:b: 1" has the key
    // "a:b". Indented lines and list items such as "- a: 1" do not match.
    static const QRegularExpression entry(QStringLiteral(
        "^(?:\"((?:[^\"\\\\]|\\\\.)*)\"|'((?:[^']|'')*)'|([^\\s#'\"?:,\\[\\]{}&*!|>%@`-].*?|[-?:][^\\s].*?))"
        "[ \\t]*:(?:[ \\t]|$)"));
    const QRegularExpressionMatch m = entry.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    if (m.hasCaptured(1)) {
        const QString value = m.captured(1);
        // Escapes are decoded so that different spellings compare equal: "se\x63ret" and secret
        // are the same key.
        QString key;
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (value.at(i) != u'\\')
                key += value.at(i);
            else if (!unescape(value, i, key))
                return value; // not valid YAML; compared as written
        }
        return key;
    }
    if (m.hasCaptured(2))
        return m.captured(2).replace(QStringLiteral("''"), QStringLiteral("'"));
    return m.captured(3).trimmed();
}

std::optional<int> parseInt(const QString& text, int min, int max)
{
    // The whole text must be a number within the inclusive bounds. An empty text fails as well, so
    // a null value is an error for the callers.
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

QHash<QString, TopLevelValue> topLevelEntries(const QString& text)
{
    // The colon must be followed by a blank or the end of the line, so "port:80" is no entry.
    static const QRegularExpression entry(
        QStringLiteral("^([A-Za-z0-9_.-]+):(?:[ \\t]+(.*))?$"));
    QHash<QString, TopLevelValue> entries;
    QString body = text;
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    const QStringList lines = body.split(u'\n');
    for (QString line : lines) {
        // With its CR left on, a bare "port:" from a CRLF file would not match the pattern.
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QRegularExpressionMatch m = entry.match(line);
        if (!m.hasMatch())
            continue; // indented, comment, list item, document marker, ...
        const QString key = m.captured(1);
        // A key with nothing after its colon is stored with a null value and so counts as present:
        // a bare "mixed-port:" is refused later instead of falling back to the default.
        if (!entries.contains(key))
            entries.insert(key, scalarValue(m.captured(2)));
    }
    return entries;
}

std::optional<DuplicateKey> duplicateTopLevelKey(const QString& text)
{
    QHash<QString, int> defined; // key -> line
    QString body = text;
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    const QStringList lines = body.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A view into `lines`, which must stay unchanged while the loop runs.
        QStringView line = lines.at(i);
        if (line.endsWith(u'\r'))
            line.chop(1);
        const int number = int(i) + 1;
        // Tested before the key, because a '-' followed by a non-blank can begin a plain key: "---
        // a: 1" would give the key "--- a".
        if ((line.startsWith(u"---") || line.startsWith(u"...")) && (line.size() == 3 || isBlank(line.at(3)))) {
            defined.clear(); // the next document
            continue;
        }
        const std::optional<QString> key = topLevelKey(line);
        if (!key)
            continue;
        if (const auto first = defined.constFind(*key); first != defined.cend())
            return DuplicateKey{*key, number, *first};
        defined.insert(*key, number);
    }
    return std::nullopt;
}

std::optional<CoreConfig> parseCoreConfig(const QString& text, QString* error)
{
    // Has to come first: topLevelEntries keeps the first of two equal keys and gives no sign of
    // the second.
    if (const std::optional<DuplicateKey> duplicate = duplicateTopLevelKey(text)) {
        if (error)
            *error = QStringLiteral("line %1: mapping key \"%2\" already defined at line %3")
                         .arg(duplicate->line)
                         .arg(duplicate->key)
                         .arg(duplicate->firstLine);
        return std::nullopt;
    }
    const QHash<QString, TopLevelValue> entries = topLevelEntries(text);
    CoreConfig config;
    auto fail = [&](const QString& key, const QString& why) {
        // The raw value is shown because text may be empty or partial. Passing the three strings
        // to one arg() fills the markers in a single pass, so a "%3" inside the value is left as
        // it is.
        if (error)
            *error = QStringLiteral("bad value for \"%1\": \"%2\" (%3)")
                         .arg(key, entries.value(key).raw.trimmed(), why);
        return std::nullopt;
    };
    // Like the core, the stand-in cannot use a key whose value is no string.
    static const QStringList keysRead{
        QStringLiteral("external-controller"), QStringLiteral("secret"), QStringLiteral("mixed-port"),
        QStringLiteral("port"), QStringLiteral("standin-start-delay-ms"), QStringLiteral("standin-never-ready"),
        QStringLiteral("standin-version-status"), QStringLiteral("standin-exit-code"),
        QStringLiteral("standin-proxy-silent")};
    // Done before any conversion, which reads text without looking at problem. A key newly read
    // below must be added to the list as well. An unreadable "port" is refused here even when
    // "mixed-port" is set.
    for (const QString& key : keysRead) {
        if (const auto it = entries.constFind(key); it != entries.cend() && !it->problem.isEmpty())
            return fail(key, it->problem);
    }
    const auto value = [&](const QString& key) { return entries.value(key).text; };

    if (const QString controller = value(QStringLiteral("external-controller")); !controller.isEmpty()) {
        // The last colon is taken so that a quoted "[::1]:9090" gives 9090. The host is not
        // checked, and ":9090" is accepted.
        const qsizetype colon = controller.lastIndexOf(u':');
        const auto port = colon >= 0 ? parseInt(controller.mid(colon + 1), 1, 65535) : std::nullopt;
        if (!port)
            return fail(QStringLiteral("external-controller"), QStringLiteral("expected host:port"));
        config.controlPort = static_cast<quint16>(*port);
        config.controlAddress = controller;
    }
    // Kept as text without conversion, so 0123 keeps its leading zero.
    config.secret = value(QStringLiteral("secret"));

    for (const QString& key : {QStringLiteral("mixed-port"), QStringLiteral("port")}) {
        if (!entries.contains(key))
            continue;
        const auto port = parseInt(value(key), 1, 65535);
        if (!port)
            return fail(key, QStringLiteral("expected a port number 1-65535"));
        config.proxyPort = static_cast<quint16>(*port);
        // "mixed-port" comes first in the list and wins, so the range of "port" is not checked
        // when both are given.
        break;
    }

    // Presence is tested apart from the value: an absent key keeps the default, while one with a
    // null value is an error.
    if (const QString key = QStringLiteral("standin-start-delay-ms"); entries.contains(key)) {
        const auto n = parseInt(value(key), 0, 3600000);
        if (!n)
            return fail(key, QStringLiteral("expected milliseconds 0-3600000"));
        config.startDelayMs = *n;
    }
    if (const QString key = QStringLiteral("standin-never-ready"); entries.contains(key)) {
        const auto b = parseBool(value(key));
        if (!b)
            return fail(key, QStringLiteral("expected true or false"));
        config.neverReady = *b;
    }
    if (const QString key = QStringLiteral("standin-version-status"); entries.contains(key)) {
        const auto n = parseInt(value(key), 100, 599);
        if (!n)
            return fail(key, QStringLiteral("expected an HTTP status 100-599"));
        config.versionStatus = *n;
    }
    if (const QString key = QStringLiteral("standin-exit-code"); entries.contains(key)) {
        const auto n = parseInt(value(key), 0, 255);
        if (!n)
            return fail(key, QStringLiteral("expected an exit code 0-255"));
        // An optional keeps 0 apart from "not set", so an exit code of 0 still counts as a request
        // to exit.
        config.exitCode = *n;
    }
    if (const QString key = QStringLiteral("standin-proxy-silent"); entries.contains(key)) {
        const auto b = parseBool(value(key));
        if (!b)
            return fail(key, QStringLiteral("expected true or false"));
        config.proxySilent = *b;
    }
    return config;
}
