// An answer of the node list, read as the client reads it: every entry into
// its row as the node picker shows it, as the entry arrives.
#include "service_answer_input.h"

#include "pages/node_row.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<NodeRow> rows;
    std::optional<nlohmann::json> answer =
        acceptedAnswer(data, size, [&rows](const nlohmann::json &entry) { rows.push_back(NodeRow::of(entry)); });
    if (!answer)
        return 0;
    try {
        // The entries went to the rows: the list left in the answer is empty.
        FUZZ_REQUIRE(answers::nodeList(std::move(*answer)).empty());
    } catch (const ResponseFormatError &) {
        return 0;
    }
    for (const NodeRow &row : rows) {
        FUZZ_REQUIRE(row.hasName || row.name.isEmpty());
        FUZZ_REQUIRE(!row.label().isEmpty());
        const double fill = row.loadFraction();
        FUZZ_REQUIRE(fill >= 0.0 && fill <= 1.0);
        FUZZ_REQUIRE(row.delayColor().isValid() && row.loadColor().isValid());
        FUZZ_REQUIRE(!row.delayText().isEmpty() && !row.loadText().isEmpty());
        FUZZ_REQUIRE(!row.bandwidthText().isEmpty() && !row.uptimeText().isEmpty());
    }
    return 0;
}
