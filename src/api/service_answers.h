#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

// The result of registering this computer as a device: the device's peer id
// and whether registering it pushed an older device of the account out.
struct DeviceRegistration {
    qint64 peerId = 0;
    bool kickedOld = false;
};

// Reading the service's answers. Every function here takes what arrived and
// nothing else, so that an answer reads the same wherever it is read and any
// bytes at all can be tried against it. An answer that cannot be read raises
// ResponseFormatError, one the service refused raises ApiException; nothing
// else escapes.
namespace answers {

inline constexpr int MaxJsonDepth = 128;

// A member of an object; absent and null alike give none.
const nlohmann::json *member(const nlohmann::json &object, const char *name);

// Takes the entries of a list as they are read, one at a time.
using ListEntries = std::function<void(nlohmann::json entry)>;

// The body as the service's answer: UTF-8 text holding one JSON object,
// nested no deeper than MaxJsonDepth.
//
// With `entries`, each entry of the array in "data" goes to it as soon as
// it is read, and is left out of the answer, whose "data" then holds an
// empty array: a long list is never held whole. An answer with more than
// one "data" is then unreadable. An answer that raises may have given some
// entries before: they count only once the answer has been accepted.
nlohmann::json read(const QByteArray &body, const ListEntries &entries = {});

// The envelope test: an answer whose "code" is an integer other than 0 is a
// refusal, and its "message" (or "请求失败" without one) is the error's text.
const nlohmann::json &check(const nlohmann::json &answer);

// The token of a login answer.
QString loginToken(const nlohmann::json &answer);

// The node list: the array in "data" (empty when read with entries).
nlohmann::json nodeList(nlohmann::json answer);

// The device in "data" of a registration answer.
DeviceRegistration device(const nlohmann::json &answer);

// The configuration object in "data", and the core's text in it.
nlohmann::json config(nlohmann::json answer);
QString configYaml(const nlohmann::json &config);

// The account in "data" of an answer of `me`, read in the order the main
// screen applies it: a member of the wrong kind ends the reading there, and
// what was read before it still counts.
struct AccountHead {
    const nlohmann::json *account = nullptr;      // an object
    const nlohmann::json *subscription = nullptr; // an object, or none
    std::optional<QString> inviteCode;
    std::optional<QString> announcement;
};
AccountHead accountHead(const nlohmann::json &answer);
// "trialBanner": present also when empty.
std::optional<QString> trialBanner(const nlohmann::json &account);

struct Subscription {
    bool active = false; // "status" is the text "active"
    std::optional<QString> plan;
    std::optional<QString> expiresAt;
    bool subscriber = false; // "subscriber" is the boolean true
};
// Read only as far as "status" when the subscription is not active.
Subscription subscription(const nlohmann::json *subscription);

} // namespace answers
