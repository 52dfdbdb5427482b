// An answer of the configuration, down to the core's text.
#include "service_answer_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::optional<nlohmann::json> answer = acceptedAnswer(data, size);
    if (!answer)
        return 0;
    try {
        const nlohmann::json config = answers::config(std::move(*answer));
        FUZZ_REQUIRE(config.is_object());
        (void)answers::configYaml(config);
    } catch (const ResponseFormatError &) {
    }
    return 0;
}
