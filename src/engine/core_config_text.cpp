#include "engine/core_config_text.h"

#include <optional>

namespace coreconfig {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// "-", "?" or ":" alone or before a blank: an indicator, not the start of a
// plain scalar.
bool isIndicator(QStringView line, QChar indicator)
{
    return line.startsWith(indicator) && (line.size() == 1 || isBlank(line.at(1)));
}

bool isDocumentMarker(QStringView line)
{
    return (line.startsWith(u"---") || line.startsWith(u"..."))
           && (line.size() == 3 || isBlank(line.at(3)));
}

// A quoted scalar or a flow collection that has begun and not yet ended.
struct OpenValue {
    QChar quote;   // of a quoted scalar under way
    int depth = 0; // flow collections under way
    bool active() const { return !quote.isNull() || depth > 0; }
};

// Follows a value along `text`: from the quote or bracket that opens it, or
// from the start of a line that continues it, until it ends or the line
// does. A quote opens a scalar only where a scalar begins, so that the one
// in a plain scalar such as "it's" opens nothing.
void follow(QStringView text, OpenValue &open)
{
    bool scalarStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!open.quote.isNull()) {
            if (open.quote == u'"' && c == u'\\') {
                ++i;
            } else if (c == open.quote) {
                if (c == u'\'' && i + 1 < text.size() && text.at(i + 1) == u'\'') {
                    ++i; // '' stands for one quote
                    continue;
                }
                open.quote = QChar();
                if (open.depth == 0)
                    return;
                scalarStart = false;
            }
            continue;
        }
        if (isBlank(c))
            continue;
        if (c == u'#' && (i == 0 || isBlank(text.at(i - 1))))
            return; // a comment to the end of the line
        if ((c == u'"' || c == u'\'') && scalarStart) {
            open.quote = c;
        } else if (c == u'[' || c == u'{') {
            ++open.depth;
            scalarStart = true;
        } else if (c == u']' || c == u'}') {
            if (--open.depth <= 0) {
                open.depth = 0;
                return;
            }
            scalarStart = false;
        } else {
            scalarStart = c == u',' || c == u':';
        }
    }
}

// The value after a key: past any anchor and tag, a quoted scalar or a flow
// collection may begin that goes on over the following lines.
void followValue(QStringView value, OpenValue &open)
{
    qsizetype i = 0;
    for (;;) {
        while (i < value.size() && isBlank(value.at(i)))
            ++i;
        if (i == value.size() || (value.at(i) != u'&' && value.at(i) != u'!'))
            break;
        while (i < value.size() && !isBlank(value.at(i)))
            ++i;
    }
    if (i < value.size() && QStringView(u"\"'[{").contains(value.at(i)))
        follow(value.mid(i), open);
}

struct KeyLine {
    QString key;          // as YAML reads it: without quotes, escapes resolved
    qsizetype valueStart; // just after the ':'
};

// A line at the left margin that begins a mapping entry: its key, plain or
// quoted, followed by ':' and a blank or the end of the line.
std::optional<KeyLine> keyLine(QStringView line)
{
    if (line.isEmpty())
        return std::nullopt;
    const QChar first = line.at(0);
    if (first == u'"' || first == u'\'') {
        QString key;
        for (qsizetype i = 1; i < line.size(); ++i) {
            const QChar c = line.at(i);
            if (first == u'"' && c == u'\\' && i + 1 < line.size()) {
                key += line.at(++i);
            } else if (c == first && first == u'\'' && i + 1 < line.size() && line.at(i + 1) == u'\'') {
                key += c;
                ++i;
            } else if (c == first) {
                qsizetype colon = i + 1;
                while (colon < line.size() && isBlank(line.at(colon)))
                    ++colon;
                if (colon == line.size() || line.at(colon) != u':')
                    return std::nullopt;
                return KeyLine{key, colon + 1};
            } else {
                key += c;
            }
        }
        return std::nullopt;
    }
    if (isBlank(first) || isIndicator(line, u'-') || isIndicator(line, u'?') || isIndicator(line, u':')
        || QStringView(u"#,[]{}&*!|>%@`").contains(first))
        return std::nullopt;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u'#' && isBlank(line.at(i - 1)))
            return std::nullopt; // a comment before any ':'
        if (c == u':' && (i + 1 == line.size() || isBlank(line.at(i + 1))))
            return KeyLine{line.first(i).trimmed().toString(), i + 1};
    }
    return std::nullopt;
}

} // namespace

bool isControlKey(QStringView key)
{
    return key == u"secret" || key.startsWith(u"external-controller") || key.startsWith(u"external-ui");
}

QString withoutControlEntries(const QString &config)
{
    QString kept;
    kept.reserve(config.size());
    qsizetype start = 0;
    if (config.startsWith(QChar(0xFEFF))) {
        kept += QChar(0xFEFF);
        start = 1;
    }
    OpenValue open;
    bool dropping = false;
    while (start < config.size()) {
        const qsizetype newline = config.indexOf(u'\n', start);
        const qsizetype end = newline < 0 ? config.size() : newline + 1;
        const QStringView whole = QStringView(config).mid(start, end - start);
        start = end;
        QStringView line = whole;
        if (line.endsWith(u'\n'))
            line.chop(1);
        if (line.endsWith(u'\r'))
            line.chop(1);

        bool keep = !dropping;
        if (open.active()) {
            follow(line, open); // the value above goes on
        } else if (line.isEmpty() || line.startsWith(u'#')) {
            keep = true; // an empty line or a comment, which belongs to no entry
        } else if (isBlank(line.at(0)) || isIndicator(line, u'-')) {
            // More of the entry above: an indented line, or an item of a
            // sequence written at the key's column.
        } else if (isDocumentMarker(line) || line.startsWith(u'%')) {
            dropping = false; // a new document, or a directive before one
            keep = true;
        } else if (const std::optional<KeyLine> entry = keyLine(line)) {
            dropping = isControlKey(entry->key);
            keep = !dropping;
            followValue(line.mid(entry->valueStart), open);
        } else {
            // An explicit key, or what no YAML reader takes: none of the
            // control section's.
            dropping = false;
            keep = true;
        }
        if (keep)
            kept += whole;
    }
    return kept;
}

} // namespace coreconfig
