// The proxy journal as the client and the helper read it: both must take
// the same files, read the same values from them, and take only what the
// client writes.
#include "fuzz_target.h"

#include "journal.h"
#include "util/proxy_journal.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace {

const char *const User = "fuzzer";

std::optional<std::string> utf8(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    return value->toStdString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<ProxyValues> client = ProxyJournal::decode(content, QString::fromLatin1(User));
    const watchdog::journal::Reading helper =
        watchdog::journal::parse(std::string_view(content.constData(), size), User);

    FUZZ_REQUIRE(client.has_value() == (helper.verdict == watchdog::journal::Verdict::Valid));
    if (!client)
        return 0;
    FUZZ_REQUIRE(utf8(client->enable) == helper.values.enable);
    FUZZ_REQUIRE(utf8(client->server) == helper.values.server);
    FUZZ_REQUIRE(utf8(client->override) == helper.values.override);
    // Only the client's own writing is taken: there is one way to write
    // each set of values.
    FUZZ_REQUIRE(ProxyJournal::encode(*client, QString::fromLatin1(User)) == content);
    return 0;
}
