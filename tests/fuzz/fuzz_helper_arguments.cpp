// The helper's command line: the input is its arguments, separated by NUL.
#include "fuzz_target.h"

#include "helper.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// Splits the input into arguments, hands them to parseArguments() and, if a command comes back,
// checks the fields its kind relies on. A refused command line is a normal result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += char(data[i]);
    }
    // The split starts with one empty argument, so no input would otherwise mean one empty
    // argument instead of none.
    if (size == 0)
        args.clear();

    const std::optional<watchdog::Command> command = watchdog::parseArguments(args);
    if (!command)
        return 0;
    using Kind = watchdog::Command::Kind;
    FUZZ_REQUIRE(!args.empty());
    switch (command->kind) {
    case Kind::Watch:
        FUZZ_REQUIRE(command->pid > 0
                     && command->pid <= std::uint32_t(std::numeric_limits<std::int32_t>::max()));
        // Watch must also keep the journal rule below: absent or non-empty.
        [[fallthrough]];
    case Kind::Fix:
        FUZZ_REQUIRE(!command->journal || !command->journal->empty());
        break;
    case Kind::RegGet:
    case Kind::RegSet:
    case Kind::RegDel:
    case Kind::Kill:
        FUZZ_REQUIRE(!command->name.empty());
        break;
    default:
        break;
    }
    return 0;
}
