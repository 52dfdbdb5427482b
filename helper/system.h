// The operating-system side of the watchdog helper. helper.cpp holds the command
// line and the logic shared by every platform; system_windows.cpp and
// system_linux.cpp implement these functions for one platform each.
//
// All text crossing this interface is UTF-8.
#pragma once

#include <cstdint>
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

// The helper's own process id.
std::uint32_t currentProcessId();

void writeOut(std::string_view text);
void writeErr(std::string_view text);

// Called once before the helper exits (flushes pending settings writes).
void finish();

inline constexpr int kCannotStart = 127;

} // namespace watchdog::sys
