// An answer of the device registration.
#include "service_answer_input.h"

// Input that acceptedAnswer() turns down is skipped; for the rest, device() may either return or
// throw ResponseFormatError.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::optional<nlohmann::json> answer = acceptedAnswer(data, size);
    if (!answer)
        return 0;
    try {
        (void)answers::device(*answer);
    } catch (const ResponseFormatError &) {
    }
    return 0;
}
