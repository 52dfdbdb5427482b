#include "helper.h"

#include "journal.h"
#include "system.h"

#include <limits>

namespace watchdog {
namespace {

bool parsePid(const std::string &text, std::uint32_t &pid)
{
    const std::optional<std::uint64_t> number = journal::decimal(text);
    if (!number)
        return false;
    const std::uint64_t value = *number;
    if (value == 0 || value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return false;
    pid = static_cast<std::uint32_t>(value);
    return true;
}

// "--journal PATH" at args[at]; the path must not be empty.
bool parseJournal(const std::vector<std::string> &args, std::size_t at, Command &cmd)
{
    if (args[at] != "--journal" || args[at + 1].empty())
        return false;
    cmd.journal = args[at + 1];
    return true;
}

std::string trimmed(const std::string &text)
{
    const char *blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

int fail(const std::string &what, const std::string &why)
{
    sys::writeErr("watchdog: " + what + ": " + why + "\n");
    return kExitFailed;
}

// The client's proxy is still switched on: it ended without restoring it.
bool proxyLeftOnByClient()
{
    std::string value, error;
    if (sys::readValue("ProxyServer", value, error) != sys::ReadResult::Found
        || trimmed(value) != kClientProxyServer)
        return false;
    if (sys::readValue("ProxyEnable", value, error) != sys::ReadResult::Found)
        return false;
    return trimmed(value) == "1";
}

// Switches off a system proxy that still points at the client; leaves any
// other setting alone.
int switchOffStaleProxy()
{
    if (auto st = sys::writeValue("ProxyEnable", "0", true); !st.ok)
        return fail("cannot switch the proxy off", st.error);
    if (auto st = sys::announceProxyChange(); !st.ok)
        return fail("cannot announce the proxy change", st.error);
    return kExitOk;
}

// A value as read back: trimmed, an empty one as absent.
std::optional<std::string> readBack(const std::optional<std::string> &value)
{
    if (!value || trimmed(*value).empty())
        return std::nullopt;
    return trimmed(*value);
}

// Writes the journal's values back: text values as text (absent ones
// deleted), ProxyEnable as a number (absent: 0), unless it reads as that
// already (`enableNow`). ProxyEnable goes last, so that the proxy is switched
// as the user had it once the rest is in place; when the rest cannot be
// written, the proxy is switched off instead, never left on towards the
// ended core.
int restore(const journal::ProxyValues &values, const std::optional<std::string> &enableNow)
{
    int code = kExitOk;
    const auto put = [&](const char *name, const std::optional<std::string> &value) {
        const sys::Status st = value ? sys::writeValue(name, *value, false) : sys::deleteValue(name);
        if (!st.ok)
            code = fail(std::string("cannot restore ") + name, st.error);
    };
    put("ProxyServer", values.server);
    put("ProxyOverride", values.override);
    // Written only when it differs: on GNOME, 0 over an automatic (PAC) mode
    // that the client never switched would select none.
    const std::optional<std::string> enable =
        code == kExitOk ? readBack(values.enable) : std::optional<std::string>("0");
    if (enableNow != enable) {
        if (auto st = sys::writeValue("ProxyEnable", enable.value_or("0"), true); !st.ok)
            code = fail("cannot restore ProxyEnable", st.error);
    }
    if (auto st = sys::announceProxyChange(); !st.ok)
        code = fail("cannot announce the proxy change", st.error);
    return code;
}

int removeJournal(const std::string &path)
{
    if (auto st = sys::removeFile(path); !st.ok)
        return fail("cannot delete the proxy journal " + path, st.error);
    return kExitOk;
}

// The repair after the client ended while connected, or while switching the
// proxy on or back. Without a journal (none at `journalPath`, none asked for,
// a damaged one or another user's, which is left alone): a proxy that still
// points at the client is switched off. With a valid one: while each value is
// either the user's from the journal or the client's own, the proxy is still
// the client's, whole or in part, and the user's values are written back;
// once a value is neither, someone set it since and the proxy is left alone.
// Either way the journal has served and is deleted, unless a value cannot be
// read or written back: then it stays for the next repair.
int repair(const std::optional<std::string> &journalPath)
{
    if (!journalPath)
        return proxyLeftOnByClient() ? switchOffStaleProxy() : kExitOk;

    const journal::Reading reading = journal::read(*journalPath);
    if (reading.verdict == journal::Verdict::Damaged || reading.verdict == journal::Verdict::OtherUser)
        sys::writeErr("watchdog: ignoring the proxy journal " + *journalPath + ": " + reading.why + "\n");
    if (reading.verdict != journal::Verdict::Valid)
        return proxyLeftOnByClient() ? switchOffStaleProxy() : kExitOk;

    const journal::ProxyValues &saved = reading.values;
    struct Value {
        const char *name;
        std::optional<std::string> saved;
        const char *own;
        std::optional<std::string> now;
    };
    Value values[] = {
        {"ProxyServer", readBack(saved.server), kClientProxyServer, {}},
        {"ProxyEnable", readBack(saved.enable), "1", {}},
        {"ProxyOverride", readBack(saved.override), kClientProxyBypass, {}},
    };
    for (Value &value : values) {
        std::string text, error;
        const sys::ReadResult result = sys::readValue(value.name, text, error);
        if (result == sys::ReadResult::Failed)
            return fail(std::string("cannot read ") + value.name, error);
        if (result == sys::ReadResult::Found)
            value.now = readBack(text);
        if (value.now != value.saved && value.now != std::optional<std::string>(value.own))
            return removeJournal(*journalPath); // the user's own since: the journal is stale
    }
    const int code = restore(saved, values[1].now);
    if (code != kExitOk)
        return code; // the journal stays: it still holds what the user had
    return removeJournal(*journalPath);
}

int watch(std::uint32_t pid, const std::optional<std::string> &journalPath)
{
    if (pid == sys::currentProcessId()) {
        sys::writeErr("watchdog: refusing to watch itself\n");
        return kExitUsage;
    }
    if (auto st = sys::waitForProcessEnd(pid); !st.ok)
        return fail("cannot watch process " + std::to_string(pid), st.error);
    // The client is gone without having stopped this helper: it did not
    // disconnect. Undo its proxy switch and end the core it left behind.
    int code = repair(journalPath);
    if (auto st = sys::killByImageName(sys::coreImageName()); !st.ok)
        code = fail("cannot end the proxy core", st.error);
    return code;
}

int fix(const std::optional<std::string> &journalPath)
{
    if (journalPath)
        return repair(journalPath);
    const std::string path = sys::defaultJournalPath();
    if (path.empty()) {
        sys::writeErr("watchdog: no folder for the proxy journal; repairing without it\n");
        return repair(std::nullopt);
    }
    return repair(path);
}

int execute(const Command &cmd)
{
    switch (cmd.kind) {
    case Command::Kind::Help:
        sys::writeOut(usageText());
        return kExitOk;
    case Command::Kind::RegGet: {
        std::string value, error;
        switch (sys::readValue(cmd.name, value, error)) {
        case sys::ReadResult::Found:
            sys::writeOut(value + "\n");
            return kExitOk;
        case sys::ReadResult::Absent:
            return kExitFailed;
        case sys::ReadResult::Failed:
            return fail("cannot read " + cmd.name, error);
        }
        return kExitFailed;
    }
    case Command::Kind::RegSet:
        if (auto st = sys::writeValue(cmd.name, cmd.value, cmd.asNumber); !st.ok)
            return fail("cannot write " + cmd.name, st.error);
        return kExitOk;
    case Command::Kind::RegDel:
        if (auto st = sys::deleteValue(cmd.name); !st.ok)
            return fail("cannot delete " + cmd.name, st.error);
        return kExitOk;
    case Command::Kind::Refresh:
        if (auto st = sys::announceProxyChange(); !st.ok)
            return fail("cannot announce the proxy change", st.error);
        return kExitOk;
    case Command::Kind::Kill:
        if (auto st = sys::killByImageName(cmd.name); !st.ok)
            return fail("cannot end " + cmd.name, st.error);
        return kExitOk;
    case Command::Kind::Run:
        return sys::runCommandLine(cmd.value);
    case Command::Kind::Watch:
        return watch(cmd.pid, cmd.journal);
    case Command::Kind::Fix:
        return fix(cmd.journal);
    case Command::Kind::Monitor:
        // One line for each change, as it happens, until the process ends.
        if (auto st = sys::monitorProxyChanges(cmd.pid, [] { sys::writeOut("changed\n"); }); !st.ok)
            return fail("cannot watch the proxy settings", st.error);
        return kExitOk;
    }
    return kExitUsage;
}

} // namespace

const char *usageText()
{
    return "usage: watchdog --reg get NAME\n"
           "       watchdog --reg set NAME VALUE [dword]\n"
           "       watchdog --reg del NAME\n"
           "       watchdog --refresh\n"
           "       watchdog --kill IMAGENAME\n"
           "       watchdog --run COMMANDLINE\n"
           "       watchdog --watch PID [--journal PATH]\n"
           "       watchdog --fix [--journal PATH]\n"
           "       watchdog --monitor PID\n"
           "NAME is one of the proxy values ProxyEnable, ProxyServer, ProxyOverride.\n";
}

std::optional<Command> parseArguments(const std::vector<std::string> &args)
{
    if (args.empty())
        return std::nullopt;
    const std::string &word = args[0];
    const std::size_t n = args.size();
    Command cmd;
    if (word == "--help" && n == 1) {
        cmd.kind = Command::Kind::Help;
    } else if (word == "--reg" && n >= 3) {
        const std::string &verb = args[1];
        cmd.name = args[2];
        if (cmd.name.empty())
            return std::nullopt;
        if (verb == "get" && n == 3) {
            cmd.kind = Command::Kind::RegGet;
        } else if (verb == "del" && n == 3) {
            cmd.kind = Command::Kind::RegDel;
        } else if (verb == "set" && (n == 4 || (n == 5 && args[4] == "dword"))) {
            cmd.kind = Command::Kind::RegSet;
            cmd.value = args[3];
            cmd.asNumber = n == 5;
        } else {
            return std::nullopt;
        }
    } else if (word == "--refresh" && n == 1) {
        cmd.kind = Command::Kind::Refresh;
    } else if (word == "--kill" && n == 2 && !args[1].empty()) {
        cmd.kind = Command::Kind::Kill;
        cmd.name = args[1];
    } else if (word == "--run" && n == 2) {
        cmd.kind = Command::Kind::Run;
        cmd.value = args[1];
    } else if (word == "--watch" && (n == 2 || n == 4)) {
        cmd.kind = Command::Kind::Watch;
        if (!parsePid(args[1], cmd.pid) || (n == 4 && !parseJournal(args, 2, cmd)))
            return std::nullopt;
    } else if (word == "--monitor" && n == 2) {
        cmd.kind = Command::Kind::Monitor;
        if (!parsePid(args[1], cmd.pid))
            return std::nullopt;
    } else if (word == "--fix" && (n == 1 || n == 3)) {
        cmd.kind = Command::Kind::Fix;
        if (n == 3 && !parseJournal(args, 1, cmd))
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return cmd;
}

int runHelper(const std::vector<std::string> &args)
{
    const auto cmd = parseArguments(args);
    int code;
    if (!cmd) {
        sys::writeErr(usageText());
        code = kExitUsage;
    } else {
        code = execute(*cmd);
    }
    sys::finish();
    return code;
}

} // namespace watchdog
