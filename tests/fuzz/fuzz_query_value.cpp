// Free text as a query value: whatever it holds, the value can only be one
// value, and normalising it twice changes nothing.
#include "fuzz_target.h"

#include "api/query_normalizer.h"

#include <QString>

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool isAllowed(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
           || QByteArrayView("-._~!$'()*,;:@/?").contains(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray value = normalizedQueryValue(text);
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '%') {
            FUZZ_REQUIRE(i + 2 < value.size());
            FUZZ_REQUIRE(isHex(value[i + 1]) && isHex(value[i + 2]));
            i += 2;
        } else {
            FUZZ_REQUIRE(isAllowed(value[i]));
        }
    }
    FUZZ_REQUIRE(normalizedQueryValue(QString::fromLatin1(value)) == value);
    return 0;
}
