// An answer of `me`, read as the main screen reads it.
#include "service_answer_input.h"

// Input that acceptedAnswer() turns down ends the run; otherwise accountHead() splits the answer,
// and its account and subscription feed the two later readers. A ResponseFormatError from any of
// them is an accepted outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::optional<nlohmann::json> answer = acceptedAnswer(data, size);
    if (!answer)
        return 0;
    try {
        const answers::AccountHead head = answers::accountHead(*answer);
        FUZZ_REQUIRE(head.account && head.account->is_object());
        FUZZ_REQUIRE(!head.subscription || head.subscription->is_object());
        (void)answers::trialBanner(*head.account);
        const answers::Subscription subscription = answers::subscription(head.subscription);
        // Without an active subscription, plan, expiry and subscriber must all be unset.
        if (!subscription.active)
            FUZZ_REQUIRE(!subscription.plan && !subscription.expiresAt && !subscription.subscriber);
    } catch (const ResponseFormatError &) {
    }
    return 0;
}
