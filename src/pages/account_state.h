#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class ApiClient;
class NodeChoice;
class Notices;

// The account as the service last reported it: plan, expiry, invite code,
// whether the user subscribes or tries the service, and the trial banner.
// It is refreshed when the screen first shows, every minute after that and
// after every connect; the first refresh that gets through also brings up
// the service's announcement. An account that may not choose nodes has its
// node choice put back to the default.
class AccountState : public QObject
{
    Q_OBJECT

public:
    static const QString NoPlanYet;
    static const QString ExpiredPlan;

    AccountState(ApiClient &client, NodeChoice &nodes, Notices &notices, std::chrono::milliseconds period,
                 QObject *parent = nullptr);

    QString plan() const { return _plan; }
    bool planExpired() const { return _plan == ExpiredPlan; }
    const std::optional<QString> &expiresAt() const { return _expiresAt; }
    QString inviteCode() const { return _inviteCode; }
    bool subscriber() const { return _subscriber; }
    bool trial() const { return _trial; }
    QString trialBanner() const { return _trialBanner; }

    // Starts the periodic refresh (the first one at once).
    void startRefreshing();
    // One refresh; background work, so failures show nothing and the next
    // tick tries again. What was set before the failing step stays.
    QCoro::Task<> refresh();

    // The screen is being left: no refresh changes anything any more.
    void leave();

signals:
    void changed();

private:
    friend class MainPageStateTest;
    friend class MainPageViewTest;
    friend class NodePickerTest;

    ApiClient &_client;
    NodeChoice &_nodes;
    Notices &_notices;
    QString _plan;
    std::optional<QString> _expiresAt;
    QString _inviteCode;
    bool _subscriber = false;
    bool _trial = false;
    QString _trialBanner;
    bool _announcementDone = false; // the announcement has had its one chance
    QTimer _timer;
    std::chrono::milliseconds _period;
    bool _leaving = false;
};
