// A stand-in for the helper executable, for tests of the client's side.
//
// Every run appends one line to the file named by RECORDING_HELPER_LOG: the
// arguments, separated by the unit separator 0x1F. The proxy values live in
// the file named by RECORDING_HELPER_VALUES, one "name=value" line each:
//   --reg get NAME            prints the value (wrapped in RECORDING_HELPER_PAD,
//                             if set) and exits 0; exits 1 when there is none
//   --reg set NAME VALUE [dword]   stores it
//   --reg del NAME            removes it
//   --run COMMANDLINE         exits with RECORDING_HELPER_RUN_EXIT (default 0)
//   --watch PID               sleeps until ended, or until PID is gone
//   --monitor PID             prints "changed" each time the values file
//                             changes, until ended or until PID is gone; not
//                             recorded (it runs beside the other runs for as
//                             long as a connection lasts), but the file
//                             "<values file>.monitored" is made once it watches
//   anything else             exits with RECORDING_HELPER_EXIT (default 0)
// A "--reg VERB NAME" run named in RECORDING_HELPER_KILL (entries "VERB NAME",
// separated by commas, e.g. "get ProxyServer,set ProxyEnable") is recorded,
// then ends by SIGKILL before it does anything: a run ended from outside.
// With RECORDING_HELPER_KILL_ONCE naming a file, only the first such run
// ends so (it makes the file); the later ones go on as usual.
// A "--reg VERB NAME" run named in RECORDING_HELPER_SLOW (entries
// "VERB NAME=MS", separated by commas, e.g. "set ProxyServer=600") is
// recorded, then waits MS milliseconds before it does anything: a slow run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace {

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::map<std::string, std::string> readValues(const std::string &file)
{
    std::map<std::string, std::string> values;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

void writeValues(const std::string &file, const std::map<std::string, std::string> &values)
{
    std::ofstream out(file, std::ios::trunc | std::ios::binary);
    for (const auto &[name, value] : values)
        out << name << '=' << value << '\n';
}

// Ends this run at once, as SIGKILL from outside would.
[[noreturn]] void killSelf()
{
#ifdef _WIN32
    ::TerminateProcess(::GetCurrentProcess(), 9);
#else
    ::raise(SIGKILL);
#endif
    std::abort();
}

bool processAlive(long pid)
{
#ifdef _WIN32
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return alive;
#else
    return ::kill(pid_t(pid), 0) == 0;
#endif
}

// The arguments as UTF-8. On Windows they are read through the wide API: the
// narrow argv holds only what the code page can spell.
std::vector<std::string> arguments(int argc, char **argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> args;
    int count = 0;
    wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size > 0 ? size - 1 : 0, '\0');
        if (size > 1)
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
        args.push_back(arg);
    }
    ::LocalFree(wide);
    return args;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args = arguments(argc, argv);
    const std::string valuesFile = env("RECORDING_HELPER_VALUES");
    if (!args.empty() && args[0] == "--monitor") {
        const long pid = args.size() > 1 ? std::strtol(args[1].c_str(), nullptr, 10) : 0;
        auto last = readValues(valuesFile);
        std::ofstream{valuesFile + ".monitored"};
        for (int i = 0; i < 720000 && pid > 0 && processAlive(pid); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto now = readValues(valuesFile);
            if (now != last) {
                std::fputs("changed\n", stdout);
                std::fflush(stdout);
                last = std::move(now);
            }
        }
        return 0;
    }
    if (const std::string log = env("RECORDING_HELPER_LOG"); !log.empty()) {
        std::ofstream out(log, std::ios::app | std::ios::binary);
        for (size_t i = 0; i < args.size(); ++i)
            out << (i ? "\x1f" : "") << args[i];
        out << '\n';
    }

    if (args.size() >= 3 && args[0] == "--reg") {
        const std::string killed = "," + env("RECORDING_HELPER_KILL") + ",";
        if (killed.find("," + args[1] + " " + args[2] + ",") != std::string::npos) {
            const std::string once = env("RECORDING_HELPER_KILL_ONCE");
            if (once.empty() || !std::ifstream(once)) {
                if (!once.empty())
                    std::ofstream{once};
                killSelf();
            }
        }
        const std::string slow = "," + env("RECORDING_HELPER_SLOW");
        if (const auto at = slow.find("," + args[1] + " " + args[2] + "="); at != std::string::npos) {
            const long ms = std::strtol(slow.c_str() + at + args[1].size() + args[2].size() + 3, nullptr, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        auto values = readValues(valuesFile);
        const std::string &name = args[2];
        if (args[1] == "get") {
            const auto it = values.find(name);
            if (it == values.end())
                return 1;
            const std::string pad = env("RECORDING_HELPER_PAD");
            std::fputs((pad + it->second + pad).c_str(), stdout);
            return 0;
        }
        if (args[1] == "set" && args.size() >= 4)
            values[name] = args[3];
        else if (args[1] == "del")
            values.erase(name);
        writeValues(valuesFile, values);
        return 0;
    }
    if (!args.empty() && args[0] == "--run")
        return std::atoi(env("RECORDING_HELPER_RUN_EXIT").c_str());
    if (!args.empty() && args[0] == "--watch") {
        // Repairs nothing: a watched client that is gone leaves it nothing to do.
        const long pid = args.size() > 1 ? std::strtol(args[1].c_str(), nullptr, 10) : 0;
        for (int i = 0; i < 36000 && pid > 0 && processAlive(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 0;
    }
    return std::atoi(env("RECORDING_HELPER_EXIT").c_str());
}
