#include "pages/main_page.h"

#include "api/api_client.h"
#include "api/api_exception.h"
#include "api/service_answers.h"
#include "pages/node_row.h"
#include "util/message_exception.h"
#include "util/preferences.h"
#include "util/url_opener.h"

#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

#include <exception>

using nlohmann::json;

namespace {

const QString DefaultNodeLabel = QStringLiteral("智能链路");
const QString DefaultRegion = QStringLiteral("亚洲");
const QString NoPlanYet = QStringLiteral("—");
const QString ExpiredPlan = QStringLiteral("已到期");
const QString PlainPlan = QStringLiteral("正式套餐");
const QString TrialPlan = QStringLiteral("体验卡");

const QString Understood = QStringLiteral("知道了");
const QString EndOfServiceText = QStringLiteral("当前版本即将停止服务，请前往官网下载最新版本。");
const QString KickedText = QStringLiteral("检测到第四台设备登录\n您已被踢下线");
const QString KickedAction = QStringLiteral("我知道了");
const QString LostText = QStringLiteral("连接已断开，请重新连接");
const QString SubscribersOnlyText = QStringLiteral("仅订阅用户可切换节点，请前往官网购买套餐");
const QString ManualVisitText = QStringLiteral("无法自动打开浏览器，官网地址已复制");
const QString InviteCopiedText = QStringLiteral("邀请链接已复制，发给好友注册即可");

// Puts text on the system clipboard; a program without one (no graphical
// session of its own) has nowhere to put it.
void setClipboardText(const QString &text)
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setText(text);
}

// The error line's text for a failure.
QString failureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return displayText(error);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace

MainPageState::Options MainPageState::Options::fromSettings()
{
    Options options;
    options.engine = MihomoEngine::Options::fromSettings();
    return options;
}

MainPageState::MainPageState(ApiClient &client, QObject *parent)
    : MainPageState(client, Options::fromSettings(), parent)
{
}

MainPageState::MainPageState(ApiClient &client, Options options, QObject *parent)
    : QObject(parent)
    , _client(client)
    , _options(std::move(options))
    , _engine(std::make_shared<MihomoEngine>(_options.engine))
    , _plan(NoPlanYet)
    , _nodeLabel(DefaultNodeLabel)
    , _region(DefaultRegion)
{
    for (QTimer *timer : {&_trialTimer, &_aliveTimer, &_statusTimer, &_snackBarTimer})
        timer->setTimerType(Qt::PreciseTimer);
    _trialTimer.setSingleShot(true);
    _snackBarTimer.setSingleShot(true);
    connect(&_trialTimer, &QTimer::timeout, this, &MainPageState::_hideTrialNotice);
    connect(&_snackBarTimer, &QTimer::timeout, this, &MainPageState::dismissSnackBar);
    connect(&_statusTimer, &QTimer::timeout, this, [this] { _refreshStatus(); });
    connect(&_aliveTimer, &QTimer::timeout, this, [this] { _checkAliveLoop(); });
    _nodeRows.setSelectedLabel(_nodeLabel);
    connect(this, &MainPageState::nodeChanged, this, [this] { _nodeRows.setSelectedLabel(_nodeLabel); });
}

// A step still waiting on the engine holds it until it is done; everything
// else goes with the state.
MainPageState::~MainPageState() = default;

QString MainPageState::statusText() const
{
    if (_connecting)
        return QStringLiteral("连接中…");
    return _connected ? QStringLiteral("已连接") : QStringLiteral("未连接");
}

QString MainPageState::toggleCaption() const
{
    return _connected ? QStringLiteral("断开") : QStringLiteral("连接");
}

bool MainPageState::planExpired() const
{
    return _plan == ExpiredPlan;
}

QString MainPageState::expiryText() const
{
    if (!_expiresAt)
        return {};
    QString text = *_expiresAt;
    return text.replace(QLatin1Char('T'), QLatin1Char(' ')).left(16);
}

QString MainPageState::inviteCodeText() const
{
    return hasInviteCode() ? _inviteCode : QStringLiteral("------");
}

void MainPageState::_setConnecting(bool connecting)
{
    if (_connecting == connecting)
        return;
    _connecting = connecting;
    emit connectionChanged();
}

void MainPageState::_setConnected(bool connected)
{
    if (_connected == connected)
        return;
    _connected = connected;
    emit connectionChanged();
}

void MainPageState::_setError(std::optional<QString> error)
{
    if (_error == error)
        return;
    _error = std::move(error);
    emit errorChanged();
}

// --- first show, account status, node list ----------------------------------

void MainPageState::showFirst()
{
    if (_firstShown || _leaving)
        return;
    _firstShown = true;
    _loadNodes();
    _refreshStatus();
    _statusTimer.start(_options.statusPeriod);
}

QCoro::Task<> MainPageState::_refreshStatus()
{
    QPointer self(this);
    ApiClient &client = _client;
    try {
        const json answer = co_await client.me();
        if (!self || _leaving)
            co_return;

        const answers::AccountHead head = answers::accountHead(answer);

        // Only the first answer that gets this far can bring the
        // announcement up; one without an announcement uses the chance up.
        if (!_noticeShown) {
            _noticeShown = true;
            if (head.announcement && !head.announcement->isEmpty())
                _showNotice(*head.announcement);
        }

        if (const std::optional<QString> banner = answers::trialBanner(*head.account)) {
            _trialBanner = *banner;
            emit accountChanged();
        }

        if (head.inviteCode && !head.inviteCode->isEmpty()) {
            _inviteCode = *head.inviteCode;
            emit accountChanged();
        }

        const answers::Subscription subscription = answers::subscription(head.subscription);
        if (!subscription.active) {
            _plan = ExpiredPlan;
            _expiresAt.reset();
            _subscriber = false;
            _trial = false;
            emit accountChanged();
            co_await _forceDefaultNode();
            co_return;
        }

        _plan = subscription.plan.value_or(PlainPlan);
        _expiresAt = subscription.expiresAt;
        _subscriber = subscription.subscriber;
        _trial = subscription.plan == TrialPlan;
        emit accountChanged();
        if (_subscriber)
            co_await _restoreNodePrefs();
        else
            co_await _forceDefaultNode();
    } catch (...) {
        // Background work fails silently; the next tick tries again. What
        // was set before the failing step stays.
    }
}

QCoro::Task<> MainPageState::_forceDefaultNode()
{
    if (!_leaving && _nodeLabel != DefaultNodeLabel) {
        // The region stays as chosen, also in memory.
        _nodeLabel = DefaultNodeLabel;
        emit nodeChanged();
    }
    Preferences preferences(_options.preferencesFile);
    preferences.remove(QString::fromLatin1(NodeLabelKey));
    preferences.remove(QString::fromLatin1(NodeRegionKey));
    co_return;
}

QCoro::Task<> MainPageState::_restoreNodePrefs()
{
    const Preferences preferences(_options.preferencesFile);
    const std::optional<QString> label = preferences.text(QString::fromLatin1(NodeLabelKey));
    const std::optional<QString> region = preferences.text(QString::fromLatin1(NodeRegionKey));
    if (_leaving)
        co_return;
    bool changed = false;
    if (label && !label->isEmpty() && *label != _nodeLabel) {
        _nodeLabel = *label;
        changed = true;
    }
    if (region && !region->isEmpty() && *region != _region) {
        _region = *region;
        changed = true;
    }
    if (changed)
        emit nodeChanged();
}

QCoro::Task<> MainPageState::_loadNodes()
{
    QPointer self(this);
    ApiClient &client = _client;
    try {
        json nodes = co_await client.fetchNodes();
        if (!self || _leaving)
            co_return;
        _setNodes(std::move(nodes));
    } catch (...) {
        // The list keeps what it had; the node picker tells when it is empty.
    }
}

void MainPageState::_setNodes(json nodes)
{
    _nodes = std::move(nodes);
    _nodeRows.setNodes(_nodes);
    emit nodesChanged();
}

// --- node picker -------------------------------------------------------------

void MainPageState::openNodePicker()
{
    if (_nodePickerPending || _leaving)
        return;
    _nodePickerPending = true;
    _openNodePicker();
}

QCoro::Task<> MainPageState::_openNodePicker()
{
    QPointer self(this);
    if (_nodes.empty()) {
        co_await _loadNodes();
        if (!self)
            co_return;
        if (_leaving) {
            _nodePickerPending = false;
            co_return;
        }
    }

    // The sheet shows what this state holds; it closes through
    // _closeNodePicker with what the user tapped, or with nothing.
    _nodePickerOpen = true;
    emit nodePickerChanged();
}

void MainPageState::_takeNodeChoice(const json &entry)
{
    if (!_subscriber) {
        _showSnackBar(SubscribersOnlyText, QString(), ChoiceSnackBarDuration);
        return;
    }
    const NodeRow tapped = NodeRow::of(entry);
    const bool regionEntry = !tapped.isReal;
    const NodeRow chosen = regionEntry ? NodeRow::of(_findRegionNode(tapped.region)) : tapped;
    // A node without a name keeps the region as it was; its label then
    // names that region.
    const QString region = chosen.hasName ? chosen.name : _region;
    const QString label = chosen.hasName ? chosen.label() : chosen.flag + QLatin1Char(' ') + region;

    if (label != _nodeLabel || region != _region) {
        _nodeLabel = label;
        _region = region;
        emit nodeChanged();
    }
    try {
        Preferences preferences(_options.preferencesFile);
        preferences.setText(QString::fromLatin1(NodeLabelKey), label);
        preferences.setText(QString::fromLatin1(NodeRegionKey), region);
    } catch (const PreferencesError &) {
        // The choice holds for this run; what was not written keeps its
        // old value.
        return;
    }
    if (regionEntry)
        _showSnackBar(QStringLiteral("已切换到") + region + QStringLiteral("超级智能节点"), QString(),
                      ChoiceSnackBarDuration);
}

void MainPageState::chooseNode(int row)
{
    if (!_nodePickerOpen)
        return;
    if (row < 0 || row >= _nodeRows.count())
        _closeNodePicker(std::nullopt);
    else
        _closeNodePicker(_nodeRows.entry(row));
}

void MainPageState::closeNodePicker()
{
    if (_nodePickerOpen)
        _closeNodePicker(std::nullopt);
}

void MainPageState::_closeNodePicker(std::optional<json> choice)
{
    _nodePickerOpen = false;
    _nodePickerPending = false;
    emit nodePickerChanged();
    if (choice && !_leaving)
        _takeNodeChoice(*choice);
}

json MainPageState::_findRegionNode(const QString &region) const
{
    const json *firstReal = nullptr;
    for (const json &entry : _nodes) {
        const NodeRow row = NodeRow::of(entry);
        if (!row.isReal)
            continue;
        if (row.hasName && row.name == region)
            return entry;
        if (!firstReal)
            firstReal = &entry;
    }
    return firstReal ? *firstReal : json::object();
}

void MainPageState::refreshNodes()
{
    if (_nodesLoading || _leaving)
        return;
    _refreshNodes();
}

QCoro::Task<> MainPageState::_refreshNodes()
{
    QPointer self(this);
    ApiClient &client = _client;
    _setNodesLoading(true);
    try {
        json nodes = co_await client.fetchNodes();
        if (self && !_leaving)
            _setNodes(std::move(nodes));
    } catch (...) {
        // The list stays as it was; a refresh says nothing.
    }
    if (self && !_leaving)
        _setNodesLoading(false);
}

void MainPageState::_setNodesLoading(bool loading)
{
    if (_nodesLoading == loading)
        return;
    _nodesLoading = loading;
    emit nodesLoadingChanged();
}

// --- website and clipboard ---------------------------------------------------

void MainPageState::openSubscribe()
{
    _openSubscribe();
}

void MainPageState::openDistributor()
{
    _openDistributor();
}

QCoro::Task<> MainPageState::_openSubscribe()
{
    co_await _openWebsitePage(_client.websitePage(QStringLiteral("/#pricing")));
}

QCoro::Task<> MainPageState::_openDistributor()
{
    co_await _openWebsitePage(_client.websitePage(QStringLiteral("/distributor")));
}

QCoro::Task<> MainPageState::_openWebsitePage(QString address)
{
    QPointer self(this);
    bool opened = false;
    try {
        opened = co_await UrlOpener::tryOpen(address);
    } catch (...) {
    }
    if (opened)
        co_return;
    if (self)
        _showManualVisit(address);
    else
        setClipboardText(address);
}

void MainPageState::_showManualVisit(const QString &address)
{
    setClipboardText(address);
    _showSnackBar(ManualVisitText, QString(), ManualVisitSnackBarDuration);
}

QString MainPageState::inviteLink() const
{
    return _client.websitePage(QStringLiteral("/register?invite="))
        + QString::fromLatin1(QUrl::toPercentEncoding(_inviteCode));
}

void MainPageState::copyInviteLink()
{
    if (hasInviteCode())
        _copyInviteLink();
}

QCoro::Task<> MainPageState::_copyInviteLink()
{
    setClipboardText(inviteLink());
    _showSnackBar(InviteCopiedText, QString(), InviteSnackBarDuration);
    co_return;
}

void MainPageState::_showNotice(const QString &text)
{
    if (_leaving || _noticeEntry)
        return;
    _noticeEntry = text;
    emit noticeChanged();
}

void MainPageState::_hideNotice()
{
    if (!_noticeEntry)
        return;
    _noticeEntry.reset();
    emit noticeChanged();
}

void MainPageState::hideNotice()
{
    _hideNotice();
}

// --- connect toggle and alive check ------------------------------------------

void MainPageState::toggle()
{
    if (_connecting || _leaving)
        return;
    _toggle();
}

QCoro::Task<> MainPageState::_toggle()
{
    if (_leaving)
        co_return;
    if (_connected)
        co_await _disconnect();
    else
        co_await _connect();
}

QCoro::Task<> MainPageState::_connect()
{
    QPointer self(this);
    ApiClient &client = _client;
    const quint64 connection = ++_connection;
    const auto current = [&self, connection] { return self && self->_connection == connection; };

    _setConnecting(true);
    _setError(std::nullopt);
    std::exception_ptr failure;
    try {
        const ClientConfig config = co_await client.ensureConfig(_region);
        if (current()) {
            co_await _startEngine(answers::configYaml(config.cfg), connection);
            if (current()) {
                _setConnected(true);
                _startAliveCheck();
                // The host in use now, after any move during the download.
                if (client.isEndOfServiceHost())
                    _showEolNotice();
                if (_trial && !_trialBanner.isEmpty())
                    _showTrialNotice(_trialBanner);
                co_await _refreshStatus();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _leaving)
        co_return;
    if (failure && _connection == connection)
        _setError(failureText(failure));
    _setConnecting(false);
}

// The engine has no lock of its own. A connect made right after a loss
// waits until the loss has stopped the engine, so that this stop neither
// ends the new core nor restores the system proxy under the new start.
//
// A logout or the program's end may come while the core is starting. Its
// stop may then run before the start has brought the core up, so an attempt
// that has been overtaken by the time its start ends stops the engine again:
// nothing of it stays running and the system proxy is as the user had it.
QCoro::Task<> MainPageState::_startEngine(QString config, quint64 connection)
{
    QPointer self(this);
    std::shared_ptr<MihomoEngine> engine = _engine;
    while (self && _engineCalls > 0)
        co_await qCoro(this, &MainPageState::engineCallEnded);
    if (!self || _connection != connection)
        co_return;
    ++_engineCalls;
    std::exception_ptr failure;
    try {
        co_await engine->start(std::move(config));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && (!self || self->_connection != connection)) {
        try {
            co_await engine->stop();
        } catch (...) {
        }
    }
    if (self)
        _engineCallDone();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> MainPageState::_stopEngine()
{
    QPointer self(this);
    std::shared_ptr<MihomoEngine> engine = _engine;
    ++_engineCalls;
    try {
        co_await engine->stop();
    } catch (...) {
        // stop raises nothing of its own; whatever else comes must not keep
        // the caller from its next step.
    }
    if (self)
        _engineCallDone();
}

void MainPageState::_engineCallDone()
{
    --_engineCalls;
    emit engineCallEnded(QPrivateSignal());
}

QCoro::Task<> MainPageState::_disconnect()
{
    QPointer self(this);
    // A probe still under way belongs to the connection that ends here.
    ++_connection;
    _aliveTimer.stop();
    co_await _stopEngine();
    if (!self || _leaving)
        co_return;
    _setConnected(false);
    _hideTrialNotice();
}

void MainPageState::_showEolNotice()
{
    _showConnectionNotice(EndOfServiceText, Understood);
}

void MainPageState::_showConnectionNotice(const QString &text, const QString &action)
{
    if (_leaving)
        return;
    _showSnackBar(text, action, NoticeSnackBarDuration);
    emit connectionNotice(text);
}

void MainPageState::_showTrialNotice(const QString &text)
{
    if (_leaving || _trialEntry)
        return;
    _trialEntry = text;
    emit trialNoticeChanged();
    _trialTimer.start(_options.trialNoticeDuration);
}

void MainPageState::_hideTrialNotice()
{
    _trialTimer.stop();
    if (!_trialEntry)
        return;
    _trialEntry.reset();
    emit trialNoticeChanged();
}

void MainPageState::hideTrialNotice()
{
    _hideTrialNotice();
}

void MainPageState::_startAliveCheck()
{
    _aliveTimer.start(_options.alivePeriod);
}

QCoro::Task<> MainPageState::_checkAliveLoop()
{
    if (!_connected) {
        _aliveTimer.stop();
        co_return;
    }
    QPointer self(this);
    ApiClient &client = _client;
    std::shared_ptr<MihomoEngine> engine = _engine;
    const quint64 connection = _connection;

    bool alive = false;
    try {
        alive = co_await engine->checkAlive();
    } catch (...) {
    }
    // A pass that finds its connection over (a disconnect, a logout, another
    // pass's loss, a new connect) does nothing.
    if (alive || !self || _leaving || _connection != connection || !_connected)
        co_return;

    ++_connection;
    _setConnected(false);
    co_await _stopEngine();
    if (!self || _leaving)
        co_return;

    std::optional<QString> reason;
    try {
        reason = co_await client.kickedReason();
    } catch (...) {
    }
    if (!self || _leaving)
        co_return;
    if (reason == QStringLiteral("session"))
        co_return; // the screen simply goes back to idle
    if (reason == QStringLiteral("device"))
        _showKickedNotice();
    else
        _showLostNotice();
}

void MainPageState::_showKickedNotice()
{
    _showConnectionNotice(KickedText, KickedAction);
}

void MainPageState::_showLostNotice()
{
    _showConnectionNotice(LostText, Understood);
}

void MainPageState::_showSnackBar(const QString &text, const QString &action, std::chrono::milliseconds duration)
{
    if (_leaving)
        return;
    // A new snack bar takes the place of the one shown at once.
    _snackBar = SnackBar{text, action, duration};
    _snackBarTimer.start(duration);
    emit snackBarChanged();
}

void MainPageState::dismissSnackBar()
{
    _snackBarTimer.stop();
    if (!_snackBar)
        return;
    _snackBar.reset();
    emit snackBarChanged();
}

void MainPageState::logout()
{
    _logout();
}

QCoro::Task<> MainPageState::_logout()
{
    if (_leaving)
        co_return;
    QPointer self(this);
    ApiClient &client = _client;
    _leaving = true;
    ++_connection;
    _aliveTimer.stop();
    _statusTimer.stop();
    _hideTrialNotice();
    _hideNotice();
    dismissSnackBar();
    closeNodePicker();
    if (_connected || _connecting)
        co_await _stopEngine();
    try {
        co_await client.logout();
    } catch (...) {
        // The token is gone from memory whatever the preference store says.
    }
    if (!self || _closing)
        co_return;
    emit loggedOut();
}

QCoro::Task<> MainPageState::shutdown()
{
    QPointer self(this);
    std::shared_ptr<MihomoEngine> engine = _engine;
    const bool engaged = _connected || _connecting;
    _leaving = true;
    _closing = true;
    ++_connection;
    for (QTimer *timer : {&_trialTimer, &_aliveTimer, &_statusTimer, &_snackBarTimer})
        timer->stop();
    closeNodePicker();

    if (engaged)
        co_await _stopEngine();
    // A start and its clean-up, or the stop of a disconnect or of a loss,
    // may still be under way: the program ends once they are done.
    while (self && self->_engineCalls > 0)
        co_await qCoro(self.data(), &MainPageState::engineCallEnded);
    if (engine->isRunning() || engine->proxyApplied()) {
        try {
            co_await engine->stop();
        } catch (...) {
        }
    }
}
