#pragma once

#include "pages/account_state.h"
#include "pages/connection_control.h"
#include "pages/live_traffic.h"
#include "pages/node_choice.h"
#include "pages/node_list_model.h"
#include "pages/notices.h"
#include "pages/snack_bar.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <chrono>

class ApiClient;
class Connection;

// The state of the main screen, shown after a successful login and left only
// through logout, as MainPage.qml sees it: everything the screen shows and
// every operation it offers. The work is done by one object per concern,
// which this one puts together and passes on to: the connection as the
// round button runs it (ConnectionControl, on the program's one Connection),
// the account (AccountState), the node choice and its picker (NodeChoice),
// what lies over the screen (Notices), and the live traffic with the time
// connected (LiveTraffic). The web links are its own.
class MainPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main screen's state is made by the program after a login")

    // The connection: idle, connecting, finishing (both true), connected.
    Q_PROPERTY(bool connecting READ connecting NOTIFY connectionChanged FINAL)
    Q_PROPERTY(bool connected READ connected NOTIFY connectionChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY connectionChanged FINAL)
    Q_PROPERTY(QString toggleCaption READ toggleCaption NOTIFY connectionChanged FINAL)
    // While connected, the small line under the status text: the live traffic
    // and the time connected ("↑ 12.4 KB/s  ↓ 1.2 MB/s · 01:23:45"); empty
    // otherwise. It changes at most once a second.
    Q_PROPERTY(QString trafficText READ trafficText NOTIFY trafficChanged FINAL)
    // Its parts: "↑ 12.4 KB/s  ↓ 1.2 MB/s" (empty until rates are known) and
    // "01:23:45".
    Q_PROPERTY(QString trafficRates READ trafficRates NOTIFY trafficChanged FINAL)
    Q_PROPERTY(QString connectedTime READ connectedTime NOTIFY trafficChanged FINAL)
    // The error line: present while hasError.
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged FINAL)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged FINAL)

    // The account.
    Q_PROPERTY(QString plan READ plan NOTIFY accountChanged FINAL)
    Q_PROPERTY(bool planExpired READ planExpired NOTIFY accountChanged FINAL)
    Q_PROPERTY(bool hasExpiresAt READ hasExpiresAt NOTIFY accountChanged FINAL)
    Q_PROPERTY(QString expiresAt READ expiresAt NOTIFY accountChanged FINAL)
    // The expiry as the plan card shows it, after its "UTC+8 " label.
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY accountChanged FINAL)
    Q_PROPERTY(QString inviteCode READ inviteCode NOTIFY accountChanged FINAL)
    // The invite chip's code: "------" while there is none, when the chip
    // does nothing.
    Q_PROPERTY(QString inviteCodeText READ inviteCodeText NOTIFY accountChanged FINAL)
    Q_PROPERTY(bool hasInviteCode READ hasInviteCode NOTIFY accountChanged FINAL)
    Q_PROPERTY(bool subscriber READ subscriber NOTIFY accountChanged FINAL)
    Q_PROPERTY(bool trial READ trial NOTIFY accountChanged FINAL)
    Q_PROPERTY(QString trialBanner READ trialBanner NOTIFY accountChanged FINAL)

    // The node choice and the node list as the service sent it.
    Q_PROPERTY(QString nodeLabel READ nodeLabel NOTIFY nodeChanged FINAL)
    // The label split for the chip: its leading flag ("" when none) and the rest.
    Q_PROPERTY(QString nodeLabelFlag READ nodeLabelFlag NOTIFY nodeChanged FINAL)
    Q_PROPERTY(QString nodeLabelText READ nodeLabelText NOTIFY nodeChanged FINAL)
    Q_PROPERTY(QString region READ region NOTIFY nodeChanged FINAL)
    Q_PROPERTY(NodeListModel *nodeRows READ nodeRows CONSTANT FINAL)
    Q_PROPERTY(bool nodesLoading READ nodesLoading NOTIFY nodesLoadingChanged FINAL)
    // The node picker, a sheet over the screen, is open.
    Q_PROPERTY(bool nodePickerOpen READ nodePickerOpen NOTIFY nodePickerChanged FINAL)

    // What lies in the window's overlay layer: the announcement (over the
    // whole window, taking all pointer input), the trial card, the snack bar.
    Q_PROPERTY(bool noticeVisible READ noticeVisible NOTIFY noticeChanged FINAL)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged FINAL)
    Q_PROPERTY(bool trialNoticeVisible READ trialNoticeVisible NOTIFY trialNoticeChanged FINAL)
    Q_PROPERTY(QString trialNoticeText READ trialNoticeText NOTIFY trialNoticeChanged FINAL)
    Q_PROPERTY(bool snackBarVisible READ snackBarVisible NOTIFY snackBarChanged FINAL)
    Q_PROPERTY(SnackBar snackBar READ snackBar NOTIFY snackBarChanged FINAL)

public:
    static constexpr std::chrono::seconds StatusPeriod{60};
    static constexpr std::chrono::seconds AlivePeriod{5};
    static constexpr std::chrono::seconds TrialNoticeDuration{30};
    static constexpr std::chrono::seconds ManualVisitSnackBarDuration{4};
    static constexpr std::chrono::seconds InviteSnackBarDuration{2};

    static constexpr auto NodeLabelKey = NodeChoice::NodeLabelKey;
    static constexpr auto NodeRegionKey = NodeChoice::NodeRegionKey;

    struct Options {
        std::chrono::milliseconds statusPeriod{StatusPeriod};
        std::chrono::milliseconds alivePeriod{AlivePeriod};
        std::chrono::milliseconds trialNoticeDuration{TrialNoticeDuration};
        QString preferencesFile; // empty: the user's own preference store
        QUrl trafficUrl;         // empty: the core's own traffic stream
    };

    // The client and the connection are the program's, and outlive the state.
    MainPageState(ApiClient &client, Connection &connection, Options options, QObject *parent = nullptr);
    ~MainPageState() override;

    bool connecting() const { return _control.connecting(); }
    bool connected() const { return _control.connected(); }
    QString statusText() const;
    QString toggleCaption() const;
    QString trafficText() const { return _traffic.text(); }
    QString trafficRates() const { return _traffic.ratesText(); }
    QString connectedTime() const { return _traffic.durationText(); }
    bool hasError() const { return _control.hasError(); }
    QString error() const { return _control.error(); }

    QString plan() const { return _account.plan(); }
    bool planExpired() const { return _account.planExpired(); }
    bool hasExpiresAt() const { return _account.expiresAt().has_value(); }
    QString expiresAt() const { return _account.expiresAt().value_or(QString()); }
    QString expiryText() const;
    QString inviteCode() const { return _account.inviteCode(); }
    QString inviteCodeText() const;
    bool hasInviteCode() const { return !inviteCode().isEmpty(); }
    bool subscriber() const { return _account.subscriber(); }
    bool trial() const { return _account.trial(); }
    QString trialBanner() const { return _account.trialBanner(); }

    QString nodeLabel() const { return _nodes.label(); }
    QString nodeLabelFlag() const { return _nodes.labelFlag(); }
    QString nodeLabelText() const { return _nodes.labelText(); }
    QString region() const { return _nodes.region(); }
    const std::vector<NodeRow> &nodeList() const { return _nodes.nodes(); }
    NodeListModel *nodeRows() { return _nodes.rows(); }
    bool nodesLoading() const { return _nodes.loading(); }
    bool nodePickerOpen() const { return _nodes.pickerOpen(); }

    bool noticeVisible() const { return _notices.announcementVisible(); }
    QString noticeText() const { return _notices.announcementText(); }
    bool trialNoticeVisible() const { return _notices.trialVisible(); }
    QString trialNoticeText() const { return _notices.trialText(); }
    bool snackBarVisible() const { return _notices.snackBarVisible(); }
    SnackBar snackBar() const { return _notices.snackBar(); }

    // First show of the screen: loads the node list, refreshes the account
    // and starts the periodic refresh. Only the first call does anything.
    Q_INVOKABLE void showFirst();
    // The round button: connects or disconnects. Ignored while a connect
    // attempt runs and once the screen is being left.
    Q_INVOKABLE void toggle();
    // "退出登录": signs out; loggedOut() follows when the screen is still shown.
    Q_INVOKABLE void logout();
    // "知道了" of the announcement and of the trial card.
    Q_INVOKABLE void hideNotice();
    Q_INVOKABLE void hideTrialNotice();
    // The snack bar's action.
    Q_INVOKABLE void dismissSnackBar();

    // The node chip: opens the node picker, after loading the list when it
    // is empty. Ignored while a picker is on its way or open.
    Q_INVOKABLE void openNodePicker();
    // The picker's ways to close: a tapped row, or nothing (its close
    // button, a tap outside it, dragging it down, Escape).
    Q_INVOKABLE void chooseNode(int row);
    Q_INVOKABLE void closeNodePicker();
    // The picker's refresh button; ignored while a refresh runs.
    Q_INVOKABLE void refreshNodes();

    // "订阅 / 续费", the side tab "分销商" and the invite chip (which does
    // nothing while there is no code).
    Q_INVOKABLE void openSubscribe();
    Q_INVOKABLE void openDistributor();
    Q_INVOKABLE void copyInviteLink();

    // The invite link for a code: the code is one query value, so that no
    // code can change the link's target or add to its query.
    QString inviteLink() const;

    // The program is ending: cancels the timers, makes every later step still
    // under way show nothing, and returns once the connection is fully down
    // (core ended, system proxy restored), after whatever start or stop of
    // it was still under way. Nothing is shown and loggedOut() is not
    // emitted afterwards.
    QCoro::Task<> shutdown();

signals:
    void connectionChanged();
    void trafficChanged();
    void errorChanged();
    void accountChanged();
    void nodeChanged();
    void nodesChanged();
    void nodesLoadingChanged();
    void nodePickerChanged();
    void noticeChanged();
    void trialNoticeChanged();
    void snackBarChanged();
    // The logout is done, the connection fully down; the program shows a
    // new login screen in place of this one and lets the state go.
    void loggedOut();
    // A notice about the connection was shown (lost, taken over by another
    // device, end of service): the tray repeats it while the window cannot
    // be seen.
    void connectionNotice(const QString &text);
    // A connection that was up has ended: ConnectionControl::ended().
    void connectionEnded(const QString &how);

private:
    friend class MainPageStateTest;
    friend class MainPageViewTest;
    friend class NodePickerTest;
    friend class TrayStateTest;

    // Website and clipboard.
    QCoro::Task<> _openSubscribe();
    QCoro::Task<> _openDistributor();
    QCoro::Task<> _openWebsitePage(QString address);
    void _showManualVisit(const QString &address);
    QCoro::Task<> _copyInviteLink();
    QCoro::Task<> _logout();
    void _leave();

    ApiClient &_client;
    Notices _notices;
    NodeChoice _nodes;
    AccountState _account;
    ConnectionControl _control;
    LiveTraffic _traffic;
    bool _firstShown = false;
    bool _leaving = false; // logout or shutdown began: later steps show nothing
    bool _closing = false; // shutdown began: no navigation either
};
