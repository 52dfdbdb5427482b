// Splitting a Windows command line. Besides taking any line, the split must
// give back every argument list quoted the way Windows programs expect:
// the input is read as arguments separated by NUL, quoted into one line
// behind a program name, and split again.
#include "fuzz_target.h"

#include "command_line.h"

#include <string>
#include <vector>

namespace {

// The usual quoting for CommandLineToArgvW: quotes around an argument that
// needs them, a backslash before each double quote, and the backslashes
// before a double quote (or the closing one) doubled.
std::string quoted(const std::string &arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += c;
        }
        backslashes = 0;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    (void)watchdog::splitCommandLine(line);

    std::vector<std::string> args(1);
    for (const char c : line) {
        if (c == '\0')
            args.emplace_back();
        else
            args.back() += c;
    }
    std::string joined = "\"C:\\Program Files\\Brivane\\watchdog.exe\"";
    for (const std::string &arg : args)
        joined += ' ' + quoted(arg);
    const std::vector<std::string> split = watchdog::splitCommandLine(joined);
    FUZZ_REQUIRE(split.size() == args.size() + 1);
    FUZZ_REQUIRE(split[0] == "C:\\Program Files\\Brivane\\watchdog.exe");
    for (std::size_t i = 0; i < args.size(); ++i)
        FUZZ_REQUIRE(split[i + 1] == args[i]);
    return 0;
}
