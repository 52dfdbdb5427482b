// The proxy journal: the user's three proxy values as they were before the
// client switched the system proxy to its core, kept in a small file the
// client writes and removes. The helper reads it when it repairs a proxy the
// client left switched on. Format: helper/README.md ("The proxy journal").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace watchdog::journal {

inline constexpr std::size_t kMaxSize = 65536;
inline constexpr const char *kFirstLine = "brivane-proxy-journal 1";

// The saved values; an empty optional is a value that was absent (not set).
struct ProxyValues {
    std::optional<std::string> enable;
    std::optional<std::string> server;
    std::optional<std::string> override;
};

enum class Verdict {
    Valid,
    Missing,   // no file at all
    Damaged,   // anything not exactly as written by the client
    OtherUser, // well-formed, but written by another login name
};

struct Reading {
    Verdict verdict = Verdict::Missing;
    ProxyValues values; // only for Valid
    std::string why;    // one line, for Damaged / OtherUser
};

// FNV-1a, 64 bits.
std::uint64_t fnv1a(std::string_view bytes);

// Up to ten decimal digits and nothing else, as a number; nullopt otherwise.
std::optional<std::uint64_t> decimal(const std::string &text);

// Checks `content` (the whole file) and, when valid, gives its values. The
// file's own properties (regular file, owner, size) are checked by read().
Reading parse(std::string_view content, const std::string &userName);

// Reads and checks the journal at `path` through the system layer.
Reading read(const std::string &path);

} // namespace watchdog::journal
