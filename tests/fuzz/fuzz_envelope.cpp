// Any body as an answer of the service: read and passed through the envelope
// test.
#include "service_answer_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    (void)acceptedAnswer(data, size);
    return 0;
}
