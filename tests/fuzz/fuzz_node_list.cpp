// An answer of the node list, every entry read into its row as the node
// picker shows it.
#include "service_answer_input.h"

#include "pages/node_row.h"

// Takes the answer through nodeList() and checks what each row would display: texts are never
// empty, colours are valid and the load stays within its bar.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::optional<nlohmann::json> answer = acceptedAnswer(data, size);
    if (!answer)
        return 0;
    nlohmann::json nodes;
    try {
        nodes = answers::nodeList(std::move(*answer));
    } catch (const ResponseFormatError &) {
        return 0;
    }
    FUZZ_REQUIRE(nodes.is_array());
    // Rows are read outside the try, so a ResponseFormatError from an odd entry would not be
    // swallowed here.
    for (const nlohmann::json &entry : nodes) {
        const NodeRow row = NodeRow::of(entry);
        FUZZ_REQUIRE(row.hasName || row.name.isEmpty());
        FUZZ_REQUIRE(!row.label().isEmpty());
        const double fill = row.loadFraction();
        // NaN fails this too, since it compares false with both bounds.
        FUZZ_REQUIRE(fill >= 0.0 && fill <= 1.0);
        FUZZ_REQUIRE(row.delayColor().isValid() && row.loadColor().isValid());
        FUZZ_REQUIRE(!row.delayText().isEmpty() && !row.loadText().isEmpty());
        FUZZ_REQUIRE(!row.bandwidthText().isEmpty() && !row.uptimeText().isEmpty());
    }
    return 0;
}
