#pragma once

#include "engine/mihomo_engine.h"
#include "pages/node_list_model.h"
#include "pages/snack_bar.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>

class ApiClient;

// The state of the main screen, shown after a successful login and left only
// through logout. It holds everything the screen shows and every flag of the
// connection: the account as the service last reported it, the node choice,
// the connect toggle with its alive check, and the notices. MainPage.qml
// draws it and calls its invokables; what is shown, and when, is decided
// here.
//
// The state owns the screen's proxy engine. A step that is still waiting on
// the engine when the state goes away keeps the engine until that step is
// done, and every step that resumes after a wait first makes sure the state
// is still there.
class MainPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main screen's state is made by the program after a login")

    // The connection: idle, connecting, finishing (both true), connected.
    Q_PROPERTY(bool connecting READ connecting NOTIFY connectionChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectionChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY connectionChanged)
    Q_PROPERTY(QString toggleCaption READ toggleCaption NOTIFY connectionChanged)
    // The error line: present while hasError.
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

    // The account.
    Q_PROPERTY(QString plan READ plan NOTIFY accountChanged)
    Q_PROPERTY(bool planExpired READ planExpired NOTIFY accountChanged)
    Q_PROPERTY(bool hasExpiresAt READ hasExpiresAt NOTIFY accountChanged)
    Q_PROPERTY(QString expiresAt READ expiresAt NOTIFY accountChanged)
    // The expiry as the plan card shows it, after its "UTC+8 " label.
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY accountChanged)
    Q_PROPERTY(QString inviteCode READ inviteCode NOTIFY accountChanged)
    // The invite chip's code: "------" while there is none, when the chip
    // does nothing.
    Q_PROPERTY(QString inviteCodeText READ inviteCodeText NOTIFY accountChanged)
    Q_PROPERTY(bool hasInviteCode READ hasInviteCode NOTIFY accountChanged)
    Q_PROPERTY(bool subscriber READ subscriber NOTIFY accountChanged)
    Q_PROPERTY(bool trial READ trial NOTIFY accountChanged)
    Q_PROPERTY(QString trialBanner READ trialBanner NOTIFY accountChanged)

    // The node choice and the node list as the service sent it.
    Q_PROPERTY(QString nodeLabel READ nodeLabel NOTIFY nodeChanged)
    Q_PROPERTY(QString region READ region NOTIFY nodeChanged)
    Q_PROPERTY(NodeListModel *nodeRows READ nodeRows CONSTANT)
    Q_PROPERTY(bool nodesLoading READ nodesLoading NOTIFY nodesLoadingChanged)
    // The node picker, a sheet over the screen, is open.
    Q_PROPERTY(bool nodePickerOpen READ nodePickerOpen NOTIFY nodePickerChanged)

    // What lies in the window's overlay layer: the announcement (over the
    // whole window, taking all pointer input), the trial card, the snack bar.
    Q_PROPERTY(bool noticeVisible READ noticeVisible NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool trialNoticeVisible READ trialNoticeVisible NOTIFY trialNoticeChanged)
    Q_PROPERTY(QString trialNoticeText READ trialNoticeText NOTIFY trialNoticeChanged)
    Q_PROPERTY(bool snackBarVisible READ snackBarVisible NOTIFY snackBarChanged)
    Q_PROPERTY(SnackBar snackBar READ snackBar NOTIFY snackBarChanged)

public:
    static constexpr std::chrono::seconds StatusPeriod{60};
    static constexpr std::chrono::seconds AlivePeriod{5};
    static constexpr std::chrono::seconds TrialNoticeDuration{30};
    // The snack bars of the connection stay until dismissed, in practice.
    static constexpr std::chrono::seconds NoticeSnackBarDuration{86400};

    static constexpr std::chrono::seconds ChoiceSnackBarDuration{3};
    static constexpr std::chrono::seconds ManualVisitSnackBarDuration{4};
    static constexpr std::chrono::seconds InviteSnackBarDuration{2};

    static constexpr auto NodeLabelKey = "ovrin_node_label";
    static constexpr auto NodeRegionKey = "ovrin_node_region";

    struct Options {
        MihomoEngine::Options engine;
        std::chrono::milliseconds statusPeriod{StatusPeriod};
        std::chrono::milliseconds alivePeriod{AlivePeriod};
        std::chrono::milliseconds trialNoticeDuration{TrialNoticeDuration};
        QString preferencesFile; // empty: the user's own preference store

        // The product's periods, with the engine's settings.
        static Options fromSettings();
    };

    explicit MainPageState(ApiClient &client, QObject *parent = nullptr);
    MainPageState(ApiClient &client, Options options, QObject *parent = nullptr);
    ~MainPageState() override;

    bool connecting() const { return _connecting; }
    bool connected() const { return _connected; }
    QString statusText() const;
    QString toggleCaption() const;
    bool hasError() const { return _error.has_value(); }
    QString error() const { return _error.value_or(QString()); }

    QString plan() const { return _plan; }
    bool planExpired() const;
    bool hasExpiresAt() const { return _expiresAt.has_value(); }
    QString expiresAt() const { return _expiresAt.value_or(QString()); }
    QString expiryText() const;
    QString inviteCode() const { return _inviteCode; }
    QString inviteCodeText() const;
    bool hasInviteCode() const { return !_inviteCode.isEmpty(); }
    bool subscriber() const { return _subscriber; }
    bool trial() const { return _trial; }
    QString trialBanner() const { return _trialBanner; }

    QString nodeLabel() const { return _nodeLabel; }
    QString region() const { return _region; }
    const nlohmann::json &nodeList() const { return _nodes; }
    NodeListModel *nodeRows() { return &_nodeRows; }
    bool nodesLoading() const { return _nodesLoading; }
    bool nodePickerOpen() const { return _nodePickerOpen; }

    bool noticeVisible() const { return _noticeEntry.has_value(); }
    QString noticeText() const { return _noticeEntry.value_or(QString()); }
    bool trialNoticeVisible() const { return _trialEntry.has_value(); }
    QString trialNoticeText() const { return _trialEntry.value_or(QString()); }
    bool snackBarVisible() const { return _snackBar.has_value(); }
    SnackBar snackBar() const { return _snackBar.value_or(SnackBar{}); }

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

    // The program is ending: cancels the timers, makes every later step of a
    // connect attempt or alive check still under way show nothing, and
    // leaves nothing running: the engine is stopped when connected or
    // connecting (core ended, system proxy restored), after any start or
    // stop of it still under way. Nothing is shown and loggedOut() is not
    // emitted afterwards. The state must stay until the task is done.
    QCoro::Task<> shutdown();

signals:
    void connectionChanged();
    void errorChanged();
    void accountChanged();
    void nodeChanged();
    void nodesChanged();
    void nodesLoadingChanged();
    void nodePickerChanged();
    void noticeChanged();
    void trialNoticeChanged();
    void snackBarChanged();
    // The logout is done; the program shows a new login screen in place of
    // this one and lets the state go.
    void loggedOut();
    // A notice about the connection was shown (lost, taken over by another
    // device, end of service): the tray repeats it while the window cannot
    // be seen.
    void connectionNotice(const QString &text);

    // A start or stop of the engine has ended; shutdown waits for these.
    void engineCallEnded(QPrivateSignal);

private:
    friend class MainPageStateTest;
    friend class MainPageViewTest;
    friend class NodePickerTest;

    // Account status and node list.
    QCoro::Task<> _refreshStatus();
    QCoro::Task<> _forceDefaultNode();
    QCoro::Task<> _restoreNodePrefs();
    QCoro::Task<> _loadNodes();
    void _setNodes(nlohmann::json nodes);

    // Node picker.
    QCoro::Task<> _openNodePicker();
    void _takeNodeChoice(const nlohmann::json &entry);
    nlohmann::json _findRegionNode(const QString &region) const;
    QCoro::Task<> _refreshNodes();
    void _setNodesLoading(bool loading);
    void _closeNodePicker(std::optional<nlohmann::json> choice);

    // Website and clipboard.
    QCoro::Task<> _openSubscribe();
    QCoro::Task<> _openDistributor();
    QCoro::Task<> _openWebsitePage(QString address);
    void _showManualVisit(const QString &address);
    QCoro::Task<> _copyInviteLink();
    void _showNotice(const QString &text);
    void _hideNotice();

    // Connect toggle and alive check.
    QCoro::Task<> _toggle();
    QCoro::Task<> _connect();
    QCoro::Task<> _disconnect();
    QCoro::Task<> _startEngine(QString config, quint64 connection);
    QCoro::Task<> _stopEngine();
    void _engineCallDone();
    void _showEolNotice();
    void _showTrialNotice(const QString &text);
    void _hideTrialNotice();
    void _startAliveCheck();
    QCoro::Task<> _checkAliveLoop();
    void _showKickedNotice();
    void _showLostNotice();
    void _showConnectionNotice(const QString &text, const QString &action);
    void _showSnackBar(const QString &text, const QString &action, std::chrono::milliseconds duration);
    QCoro::Task<> _logout();

    void _setConnecting(bool connecting);
    void _setConnected(bool connected);
    void _setError(std::optional<QString> error);

    ApiClient &_client;
    Options _options;

    // The screen's fields.
    std::shared_ptr<MihomoEngine> _engine;
    bool _connecting = false;
    bool _connected = false;
    QString _plan;
    std::optional<QString> _expiresAt;
    std::optional<QString> _error;
    QString _inviteCode;
    bool _subscriber = false;
    bool _trial = false;
    QString _trialBanner;
    QTimer _trialTimer;                 // running while set
    std::optional<QString> _trialEntry; // the trial card's text while it is shown
    bool _noticeShown = false;          // the announcement has had its one chance
    std::optional<QString> _noticeEntry; // the announcement's text while it is shown
    QTimer _aliveTimer;
    QTimer _statusTimer;
    QString _nodeLabel;
    QString _region;
    nlohmann::json _nodes = nlohmann::json::array();
    NodeListModel _nodeRows; // _nodes as the picker's rows
    bool _nodesLoading = false;
    bool _nodePickerOpen = false;
    bool _nodePickerPending = false; // from the chip's tap until the sheet closes

    std::optional<SnackBar> _snackBar;
    QTimer _snackBarTimer;
    bool _firstShown = false;
    // The connection a step belongs to. A connect, a disconnect, a detected
    // loss, the logout and the shutdown each begin a new one; a connect
    // attempt or an alive check that finds a newer one after a wait has
    // been overtaken and acts no further.
    quint64 _connection = 0;
    bool _leaving = false; // logout or shutdown began: later steps show nothing
    bool _closing = false; // shutdown began: no navigation either
    int _engineCalls = 0;  // starts and stops of the engine under way
};
