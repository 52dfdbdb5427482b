/*
 * Reads the proxy journal and decides whether its values may be written back. read() fetches the
 * bytes and passes them with the current user's name to parse(), which checks size and encoding,
 * then walks the lines: a fixed first line, the user, up to three values, and a sum over all that
 * precedes it. The user is compared last, so OtherUser is reported only for a journal that is
 * otherwise well formed. Values are handed out only with the verdict Valid.
 */
#include "journal.h"

#include "system.h"

#include <cstdio>

namespace watchdog::journal {
namespace {

Reading damaged(std::string why)
{
    Reading r;
    r.verdict = Verdict::Damaged;
    r.why = std::move(why);
    return r;
}

// Undoes the journal's escapes (\\, \n, \r); false for any other backslash
// sequence or a raw control character the writer never leaves in a value.
bool unescape(std::string_view text, std::string &out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\0')
            return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash that ends the text has nothing to escape.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

// Decodes each code point, so that cut-off sequences, overlong forms, surrogates and values above
// 0x10FFFF are refused too.
bool validUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence is at i + extra and must exist before the loop below reads
        // it.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            // Six bits a byte: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
            point = (point << 6) | (d & 0x3F);
        }
        // Smallest code point for each count of extra bytes: C0 80 decodes to 0, below 0x80, and
        // is refused as overlong.
        static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// A 32-bit number in decimal digits.
bool isNumber(const std::string &text)
{
    // decimal() lets ten digits through, so 4294967296 has to be stopped here.
    const std::optional<std::uint64_t> value = decimal(text);
    return value && *value <= 0xFFFFFFFFull;
}

// Zero-padded lower-case digits; parse() compares the sum as text, so any other spelling of the
// same number fails.
std::string hex16(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

std::uint64_t fnv1a(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : bytes) {
        // Without the cast, a signed char above 0x7F would be sign-extended and flip the upper
        // bits of the hash as well.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

Reading parse(std::string_view content, const std::string &userName)
{
    if (content.size() > kMaxSize)
        return damaged("larger than " + std::to_string(kMaxSize) + " bytes");
    if (!validUtf8(content))
        return damaged("not UTF-8 text");

    // Every line ends in a line feed, the last one included.
    std::size_t pos = 0;
    // Tells the two failures of nextLine apart: no content left, or a last line without its line
    // feed.
    bool complete = true;
    const auto nextLine = [&](std::string_view &line) {
        if (pos >= content.size())
            return false;
        const std::size_t end = content.find('\n', pos);
        if (end == std::string_view::npos) {
            complete = false;
            return false;
        }
        line = content.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };

    std::string_view line;
    if (!nextLine(line) || line != kFirstLine)
        return damaged("the first line is not \"" + std::string(kFirstLine) + "\"");

    std::string user;
    if (!nextLine(line) || !line.starts_with("user=") || !unescape(line.substr(5), user))
        return damaged("no well-formed user= line");

    static constexpr const char *kNames[] = {"ProxyEnable", "ProxyServer", "ProxyOverride"};
    ProxyValues values;
    // Same order as kNames, since one index serves both; a name that never appears leaves its
    // value absent, not empty.
    std::optional<std::string> *slots[] = {&values.enable, &values.server, &values.override};
    std::size_t nextName = 0; // names come in this order, each at most once
    for (;;) {
        // The sum covers everything before its own line, including the line feed just ahead of it.
        const std::size_t lineStart = pos;
        if (!nextLine(line))
            return damaged(complete ? "no sum= line" : "the last line does not end in a line feed");
        if (line.starts_with("sum=")) {
            const std::string_view sum = line.substr(4);
            if (pos != content.size())
                return damaged("data after the sum= line");
            if (sum != hex16(fnv1a(content.substr(0, lineStart))))
                return damaged("the sum does not match");
            break;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return damaged("a line without '='");
        const std::string_view name = line.substr(0, equals);
        // The search starts after the last name found: once ProxyServer (1) is read, nextName is
        // 2, and a later ProxyEnable runs to 3 and is refused.
        std::size_t index = nextName;
        while (index < 3 && name != kNames[index])
            ++index;
        if (index == 3)
            return damaged("an unknown, repeated or misplaced name '" + std::string(name) + "'");
        std::string value;
        if (!unescape(line.substr(equals + 1), value))
            return damaged("a bad escape in " + std::string(name));
        *slots[index] = std::move(value);
        nextName = index + 1;
    }

    // The value is written back as a number: an empty one counts as 0.
    if (values.enable && !values.enable->empty() && !isNumber(*values.enable))
        return damaged("ProxyEnable is not a number");

    // An empty userName matches no journal, not even one whose user= line is empty.
    if (userName.empty() || user != userName) {
        Reading r;
        r.verdict = Verdict::OtherUser;
        r.why = "written by the user '" + user + "'";
        return r;
    }
    Reading r;
    r.verdict = Verdict::Valid;
    r.values = std::move(values);
    return r;
}

// A missing file gives a default Reading, without a reason; repair() treats every verdict but
// Valid as having no journal.
Reading read(const std::string &path)
{
    std::string content, why;
    switch (sys::readOwnFile(path, kMaxSize, content, why)) {
    case sys::FileResult::Missing:
        return {};
    case sys::FileResult::Refused:
        return damaged(why);
    case sys::FileResult::Read:
        break;
    }
    return parse(content, sys::currentUserName());
}

// Ten digits at most, leading zeros included, so the sum below cannot overflow 64 bits; signs and
// blanks are refused, and callers apply their own range.
std::optional<std::uint64_t> decimal(const std::string &text)
{
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

} // namespace watchdog::journal
