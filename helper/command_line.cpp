/*
 * Scans the line once with a single index: the program name first, then a loop that builds each
 * argument in `current` and pushes it at a blank outside quotes or at the end of the line.
 */
#include "command_line.h"

namespace watchdog {

std::vector<std::string> splitCommandLine(const std::string &line)
{
    std::vector<std::string> args;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t i = 0;
    const std::size_t n = line.size();

    while (i < n && blank(line[i]))
        ++i;
    if (i == n)
        return args;

    // The program name takes no escapes: it ends at the closing double quote
    // or, unquoted, at the first blank.
    std::string program;
    if (line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"')
            program += line[i++];
        if (i < n)
            ++i;
    } else {
        while (i < n && !blank(line[i]))
            program += line[i++];
    }
    args.push_back(std::move(program));

    while (i < n && blank(line[i]))
        ++i;
    if (i == n)
        return args;

    std::string current;
    int quotes = 0; // 1 while inside double quotes (2 counts as outside again)
    std::size_t backslashes = 0;
    while (i < n) {
        const char c = line[i];
        if (blank(c) && quotes == 0) {
            args.push_back(std::move(current));
            current.clear();
            backslashes = 0;
            while (i < n && blank(line[i]))
                ++i;
            if (i == n)
                return args;
        } else if (c == '\\') {
            current += c;
            ++backslashes;
            ++i;
        } else if (c == '"') {
            if (backslashes % 2 == 0) {
                // The backslashes are already in `current`, so half of them are taken back: of
                // four before the quote, two stay.
                current.resize(current.size() - backslashes / 2);
                ++quotes;
            } else {
                // With an odd count the quote is literal: of three backslashes, 3 / 2 + 1 = 2 go
                // and one stays.
                current.resize(current.size() - backslashes / 2 - 1);
                current += '"';
            }
            ++i;
            backslashes = 0;
            // Starting inside quotes, two in a row count as 2 and 3: they give one literal quote
            // and end the quoting.
            while (i < n && line[i] == '"') {
                if (++quotes == 3) {
                    current += '"';
                    quotes = 0;
                }
                ++i;
            }
            if (quotes == 2)
                quotes = 0;
        } else {
            current += c;
            backslashes = 0;
            ++i;
        }
    }
    // An unclosed quote is no error: the rest of the line, blanks included, becomes the last
    // argument.
    args.push_back(std::move(current));
    return args;
}

} // namespace watchdog
