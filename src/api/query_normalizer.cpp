/*
 * Walks the UTF-8 bytes of a text once and builds the query value in a single buffer. A byte
 * passes unchanged, becomes an escape, or, as a "%" with two hex digits, is rewritten in one
 * uniform spelling. A value already normalized comes out unchanged.
 */
#include "api/query_normalizer.h"

namespace {

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
           || c == '.' || c == '_' || c == '~';
}

// Characters a query may hold unescaped, less the ones that delimit members.
bool isKeptInValue(unsigned char c)
{
    if (isUnreserved(c))
        return true;
    switch (c) {
    case '!': case '$': case '\'': case '(': case ')': case '*': case ',': case ';':
    case ':': case '@': case '/': case '?':
        return true;
    default:
        return false;
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendEscape(QByteArray &out, unsigned char byte)
{
    static const char hex[] = "0123456789ABCDEF";
    out.append('%');
    out.append(hex[byte >> 4]);
    out.append(hex[byte & 0x0F]);
}

} // namespace

QByteArray normalizedQueryValue(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    // One input byte gives at most three output bytes.
    out.reserve(utf8.size() * 3);
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == '%') {
            const int high = i + 2 < utf8.size() ? hexValue(utf8[i + 1]) : -1;
            const int low = i + 2 < utf8.size() ? hexValue(utf8[i + 2]) : -1;
            if (high < 0 || low < 0) {
                // Only the "%" is used up here: "%zz" gives "%25", and the loop then copies "zz"
                // as ordinary characters.
                appendEscape(out, '%');
                continue;
            }
            const auto byte = static_cast<unsigned char>(high * 16 + low);
            // "%7e" gives 7 * 16 + 14 = 126 and comes out as "~", while "%2f" stays escaped as
            // "%2F", although a bare "/" is kept.
            if (isUnreserved(byte))
                out.append(char(byte));
            else
                appendEscape(out, byte);
            i += 2;
        } else if (isKeptInValue(c)) {
            out.append(char(c));
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}
