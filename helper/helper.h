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

inline constexpr const char *kClientProxyServer = "127.0.0.1:7890";

struct Command {
    enum class Kind { RegGet, RegSet, RegDel, Refresh, Kill, Run, Watch, Fix, Help };
    Kind kind = Kind::Help;
    std::string name;  // value name (--reg), image name (--kill)
    std::string value; // value (--reg set), command line (--run)
    bool asNumber = false;
    std::uint32_t pid = 0;
    std::optional<std::string> journal; // --journal PATH (--watch, --fix)
};

// `args` excludes the program name. Empty optional: not a valid command.
std::optional<Command> parseArguments(const std::vector<std::string> &args);

const char *usageText();

// Runs the helper with the given arguments (program name excluded) and returns
// its exit code.
int runHelper(const std::vector<std::string> &args);

} // namespace watchdog
