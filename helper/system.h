// The operating-system side of the watchdog helper. helper.cpp holds the command
// line and the logic shared by every platform; system_windows.cpp and
// system_linux.cpp implement these functions for one platform each.
//
// All text crossing this interface is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace watchdog::sys {

// Outcome of an operation that can fail; `error` explains a failure in one line.
struct Status {
    bool ok = true;
    std::string error;

    static Status success() { return {}; }
    static Status failure(std::string why) { return {false, std::move(why)}; }
};

enum class ReadResult { Found, Absent, Failed };

// The per-user proxy values "ProxyEnable", "ProxyServer" and "ProxyOverride".
// `readValue` gives Absent for a value that does not exist or is empty.
ReadResult readValue(const std::string &name, std::string &value, std::string &error);
// `asNumber`: the value is decimal digits and is stored as a 32-bit number.
Status writeValue(const std::string &name, const std::string &value, bool asNumber);
// Deleting a value that does not exist succeeds.
Status deleteValue(const std::string &name);

// Tells running programs that the proxy settings changed.
Status announceProxyChange();

// Ends every process whose image name is `image`, never the helper itself, and
// waits (bounded) until they are gone. Finding none is a success.
Status killByImageName(const std::string &image);

// Image name of the proxy core on this platform.
const char *coreImageName();

// Carries out `commandLine` without a shell, waits for it and returns its exit
// code; kCannotStart when it cannot be started.
int runCommandLine(const std::string &commandLine);

// Blocks until process `pid` has ended; succeeds at once when there is no such
// process. Fails only when the process cannot be watched at all.
Status waitForProcessEnd(std::uint32_t pid);

// Calls `changed` each time one of the proxy values may have changed (by
// anyone, this helper included), until process `pid` has ended; succeeds at
// once when there is no such process. Fails when the settings cannot be
// watched at all.
Status monitorProxyChanges(std::uint32_t pid, const std::function<void()> &changed);

// The helper's own process id.
std::uint32_t currentProcessId();

enum class FileResult { Read, Missing, Refused };

// Reads the whole file at `path` when it is a regular file no larger than
// `limit` bytes (Linux: not a symbolic link, owned by the effective user).
// Refused: anything else, or a read error; `why` says what in one line.
FileResult readOwnFile(const std::string &path, std::size_t limit, std::string &content, std::string &why);

// The reading part of readOwnFile, for both backends: calls
// readSome(into, room) (bytes read, 0 at the end, below 0 on failure with
// `why` set) until the end, reading one byte past `limit` at most, so that a
// file that grew meanwhile is refused too.
template<typename ReadSome>
FileResult readAtMost(std::size_t limit, std::string &content, std::string &why, ReadSome readSome)
{
    content.assign(limit + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        const long long n = readSome(content.data() + got, content.size() - got);
        if (n < 0) {
            content.clear();
            return FileResult::Refused;
        }
        got += static_cast<std::size_t>(n);
        if (n == 0 || got == content.size())
            break;
    }
    if (got > limit) {
        why = "larger than " + std::to_string(limit) + " bytes";
        content.clear();
        return FileResult::Refused;
    }
    content.resize(got);
    return FileResult::Read;
}

// Removing a file that does not exist succeeds.
Status removeFile(const std::string &path);

// The login name of the user the helper runs as; empty when unknown.
std::string currentUserName();

// Where the client keeps its proxy journal in the default profile; empty when
// there is no such folder.
std::string defaultJournalPath();

void writeOut(std::string_view text);
void writeErr(std::string_view text);

// Called once before the helper exits (flushes pending settings writes).
void finish();

inline constexpr int kCannotStart = 127;

} // namespace watchdog::sys
