// Command line of the watchdog helper, shared by every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace watchdog {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1; // the value is absent, or the operation failed
inline constexpr int kExitUsage = 2;  // the arguments do not form a command

// The values the client writes while connected (with ProxyEnable 1).
inline constexpr const char *kClientProxyServer = "127.0.0.1:7890";
inline constexpr const char *kClientProxyBypass =
    "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;"
    "172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;"
    "192.168.*;<local>";

struct Command {
    enum class Kind { RegGet, RegSet, RegDel, Refresh, Kill, Run, Watch, Fix, Monitor, Help };
    Kind kind = Kind::Help;
    std::string name;  // value name (--reg), image name (--kill)
    std::string value; // value (--reg set), command line (--run)
    bool asNumber = false;
    std::uint32_t pid = 0; // --watch, --monitor
    std::optional<std::string> journal; // --journal PATH (--watch, --fix)
};

// `args` excludes the program name. Empty optional: not a valid command.
std::optional<Command> parseArguments(const std::vector<std::string> &args);

const char *usageText();

// Runs the helper with the given arguments (program name excluded) and returns
// its exit code.
int runHelper(const std::vector<std::string> &args);

} // namespace watchdog
