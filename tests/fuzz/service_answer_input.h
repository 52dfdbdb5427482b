// What the answer targets share: the input as a response body, and the
// reading every endpoint starts with.
#pragma once

#include "fuzz_target.h"

#include "api/api_exception.h"
#include "api/service_answers.h"

#include <QByteArray>

#include <optional>

inline QByteArray responseBody(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The answer as an endpoint lets it through (a list's entries going to
// `entries`, when given), or none when it was refused or unreadable. Any
// other exception escapes and counts as a crash.
inline std::optional<nlohmann::json> acceptedAnswer(const std::uint8_t *data, std::size_t size,
                                                    const answers::ListEntries &entries = {})
{
    try {
        nlohmann::json answer = answers::read(responseBody(data, size), entries);
        FUZZ_REQUIRE(answer.is_object());
        // Everything read is valid UTF-8 and writes out again.
        (void)answer.dump();
        answers::check(answer);
        const nlohmann::json *code = answers::member(answer, "code");
        FUZZ_REQUIRE(!code || !code->is_number_integer() || *code == 0);
        return answer;
    } catch (const ResponseFormatError &) {
    } catch (const ApiException &) {
    }
    return std::nullopt;
}
