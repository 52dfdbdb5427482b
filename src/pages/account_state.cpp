/*
 * Keeps the account's plan, expiry, trial banner and invite code current by asking the service at
 * once and then on each timer tick. Each answer is applied in steps, announcement first and
 * subscription last, with changed() emitted along the way. The subscription also decides whether
 * the node choice is restored or forced to the default. Once leave() is called, later answers are
 * dropped.
 */
#include "pages/account_state.h"

#include "api/api_client.h"
#include "api/service_answers.h"
#include "pages/node_choice.h"
#include "pages/notices.h"

#include <QPointer>

using nlohmann::json;

namespace {

const QString PlainPlan = QStringLiteral("正式套餐");
const QString TrialPlan = QStringLiteral("体验卡");

} // namespace

const QString AccountState::NoPlanYet = QStringLiteral("—");
const QString AccountState::ExpiredPlan = QStringLiteral("已到期");

AccountState::AccountState(ApiClient &client, NodeChoice &nodes, Notices &notices, std::chrono::milliseconds period,
                           QObject *parent)
    : QObject(parent)
    , _client(client)
    , _nodes(nodes)
    , _notices(notices)
    , _plan(NoPlanYet)
    , _period(period)
{
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, [this] { refresh(); });
}

void AccountState::startRefreshing()
{
    if (_leaving)
        return;
    // The timer first fires after a full period, so the first request is made here.
    refresh();
    _timer.start(_period);
}

QCoro::Task<> AccountState::refresh()
{
    QPointer self(this);
    ApiClient &client = _client;
    try {
        const json answer = co_await client.me();
        // The object may be destroyed during the wait, so self is tested before any member is
        // read.
        if (!self || _leaving)
            co_return;

        const answers::AccountHead head = answers::accountHead(answer);

        // Only the first answer that gets this far can bring the
        // announcement up; one without an announcement uses the chance up.
        if (!_announcementDone) {
            _announcementDone = true;
            if (head.announcement && !head.announcement->isEmpty())
                _notices.showAnnouncement(*head.announcement);
        }

        // An answer without a banner leaves the earlier one standing. What is set here stays even
        // if reading the subscription below throws.
        if (const std::optional<QString> banner = answers::trialBanner(*head.account)) {
            _trialBanner = *banner;
            emit changed();
        }

        if (head.inviteCode && !head.inviteCode->isEmpty()) {
            _inviteCode = *head.inviteCode;
            emit changed();
        }

        const answers::Subscription subscription = answers::subscription(head.subscription);
        if (!subscription.active) {
            _plan = ExpiredPlan;
            _expiresAt.reset();
            _subscriber = false;
            _trial = false;
            emit changed();
            _nodes.forceDefault();
            co_return;
        }

        _plan = subscription.plan.value_or(PlainPlan);
        _expiresAt = subscription.expiresAt;
        _subscriber = subscription.subscriber;
        // Tests the plan as received: a missing one shows as PlainPlan and is no trial.
        _trial = subscription.plan == TrialPlan;
        emit changed();
        if (_subscriber)
            _nodes.restore();
        else
            _nodes.forceDefault();
    } catch (...) {
        // Background work fails silently; the next tick tries again.
    }
}

void AccountState::leave()
{
    // Stopping the timer does not cancel a request under way; this flag makes refresh() discard
    // its answer.
    _leaving = true;
    _timer.stop();
}
