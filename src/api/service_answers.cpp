#include "api/service_answers.h"

#include "api/api_exception.h"

#include <QUtf8StringView>

#include <cmath>
#include <limits>

using nlohmann::json;

namespace answers {
namespace {

const QString RefusedWithoutMessage = QStringLiteral("请求失败");

// Nesting deeper than this is no answer of the service; refusing it early
// keeps recursive walks over the document cheap and safe.
bool exceedsDepth(const QByteArray &text, int maxDepth)
{
    // Counts brackets over the raw bytes, before any parsing. Brackets inside strings add no
    // depth, and the byte after a backslash is passed over so that an escaped quote does not end
    // the string.
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

QString messageText(const json &message)
{
    if (message.is_string())
        return QString::fromStdString(message.get<std::string>());
    return QString::fromStdString(message.dump());
}

// A peer id: any JSON number that fits a 64-bit integer, a real number losing
// its fraction.
std::optional<qint64> toPeerId(const json &value)
{
    // Tested first because is_number_integer() is true for unsigned numbers too:
    // 9223372036854775808 would otherwise wrap to a negative id.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(n);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        // The upper bound is exclusive: the largest qint64 has no exact double, and 2^63 itself
        // would overflow the cast. 42.9 becomes 42.
        if (!std::isfinite(truncated) || truncated < -9223372036854775808.0
            || truncated >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(truncated);
    }
    return std::nullopt;
}

// A member of the account that is text when it is there; any other kind is an
// error.
std::optional<QString> accountText(const json &object, const char *name)
{
    const json *value = member(object, name);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw ResponseFormatError(std::string("账户信息格式错误：") + name + " 不是文本");
    return QString::fromStdString(value->get<std::string>());
}

} // namespace

const json *member(const json &object, const char *name)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

json read(const QByteArray &body, const ListEntries &entries)
{
    // Checked in place: a long node list would be a megabyte more as text.
    if (!QUtf8StringView(body.constData(), body.size()).isValidUtf8())
        throw ResponseFormatError("服务器响应不是有效的 UTF-8 文本");
    if (exceedsDepth(body, MaxJsonDepth))
        throw ResponseFormatError("服务器响应格式错误：嵌套层数过多");

    json::parser_callback_t take;
    bool inData = false;   // in the top object's member "data"
    bool inList = false;   // in its array
    bool listSeen = false;
    if (entries) {
        // Depth 1 is the top object's members, 2 the entries of its arrays.
        take = [&](int depth, json::parse_event_t event, json &parsed) {
            using Event = json::parse_event_t;
            if (depth == 1) {
                if (event == Event::key) {
                    inData = parsed == "data";
                    if (inData && listSeen)
                        throw ResponseFormatError("服务器响应格式错误：data 出现了不止一次");
                    listSeen = listSeen || inData;
                } else if (event == Event::array_start) {
                    inList = inData;
                } else if (event == Event::array_end) {
                    inList = false;
                }
                return true;
            }
            if (depth != 2 || !inList)
                return true;
            if (event != Event::object_end && event != Event::array_end && event != Event::value)
                return true;
            entries(std::move(parsed));
            return false; // not kept in the answer
        };
    }
    json answer = json::parse(body.begin(), body.end(), take, false);
    if (answer.is_discarded())
        throw ResponseFormatError("服务器响应格式错误：不是 JSON");
    if (!answer.is_object())
        throw ResponseFormatError("服务器响应格式错误：不是 JSON 对象");
    return answer;
}

const json &check(const json &answer)
{
    const json *code = member(answer, "code");
    // A code that is absent, null, text or a real number counts as no refusal.
    if (!code || !code->is_number_integer() || *code == 0)
        return answer;
    const json *message = member(answer, "message");
    if (!message)
        throw ApiException(RefusedWithoutMessage);
    throw ApiException(messageText(*message));
}

QString loginToken(const json &answer)
{
    const json *token = member(answer, "token");
    if (!token || !token->is_string())
        throw ResponseFormatError("登录响应格式错误：缺少令牌");
    return QString::fromStdString(token->get<std::string>());
}

json nodeList(json answer)
{
    // The non-const operator[] would insert a missing key, hence contains() first. A null "data"
    // gets this far and fails the array test.
    json *data = answer.is_object() && answer.contains("data") ? &answer["data"] : nullptr;
    if (!data || !data->is_array())
        throw ResponseFormatError("节点列表格式错误：data 不是数组");
    return std::move(*data);
}

DeviceRegistration device(const json &answer)
{
    const json *data = member(answer, "data");
    const json *id = data ? member(*data, "id") : nullptr;
    const auto peer = id ? toPeerId(*id) : std::nullopt;
    if (!peer)
        throw ResponseFormatError("设备注册响应格式错误：缺少设备编号");
    const json *kickedOld = member(*data, "kickedOld");
    // A peer id was found, so data is not null here. Any "kickedOld" but true reads as false and
    // does not fail the registration.
    return DeviceRegistration{*peer, kickedOld && kickedOld->is_boolean() && kickedOld->get<bool>()};
}

json config(json answer)
{
    json *data = answer.is_object() && answer.contains("data") ? &answer["data"] : nullptr;
    if (!data || !data->is_object())
        throw ResponseFormatError("配置响应格式错误：data 不是对象");
    return std::move(*data);
}

QString configYaml(const json &config)
{
    const json *yaml = member(config, "yaml");
    if (!yaml || !yaml->is_string())
        throw ResponseFormatError("配置响应格式错误：yaml 不是文本");
    return QString::fromStdString(yaml->get<std::string>());
}

AccountHead accountHead(const json &answer)
{
    AccountHead head;
    // The account and subscription pointers lead into the answer, which must stay alive and
    // unchanged while the head is used.
    head.account = member(answer, "data");
    if (!head.account || !head.account->is_object())
        throw ResponseFormatError("账户信息格式错误：缺少 data");
    head.inviteCode = accountText(*head.account, "inviteCode");
    head.subscription = member(*head.account, "subscription");
    if (head.subscription && !head.subscription->is_object())
        throw ResponseFormatError("账户信息格式错误：subscription 不是对象");
    head.announcement = accountText(*head.account, "announcement");
    return head;
}

std::optional<QString> trialBanner(const json &account)
{
    return accountText(account, "trialBanner");
}

Subscription subscription(const json *subscription)
{
    Subscription result;
    const json *status = subscription ? member(*subscription, "status") : nullptr;
    // A status of another kind compares unequal to the text, so it means inactive, not an error.
    result.active = status && *status == "active";
    if (!result.active)
        return result;
    result.plan = accountText(*subscription, "plan");
    result.expiresAt = accountText(*subscription, "expiresAt");
    const json *subscriber = member(*subscription, "subscriber");
    // Unlike plan and expiresAt, which raise an error when they are not text, a wrong kind here
    // just reads as false.
    result.subscriber = subscriber && subscriber->is_boolean() && subscriber->get<bool>();
    return result;
}

} // namespace answers
