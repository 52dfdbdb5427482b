/*
 * Runs the connect, disconnect, probe and leave steps as coroutines that can overlap, since the
 * event loop goes on while one of them waits. toggle() chooses by _connected; a successful connect
 * starts the timer whose ticks run the probe, and a failed probe takes the connection down without
 * the user. The steps share _round, _connected and _leaving, and test them again after a wait
 * before they touch what the screen shows. The object itself may be destroyed during a wait, so a
 * step holds a QPointer to it and tests that first.
 */
#include "pages/connection_control.h"

#include "api/api_client.h"
#include "api/service_answers.h"
#include "engine/connection.h"
#include "pages/account_state.h"
#include "pages/node_choice.h"
#include "pages/notices.h"
#include "util/message_exception.h"
#include "util/support_log.h"

#include <QPointer>

#include <exception>

namespace {

const QString Understood = QStringLiteral("知道了");
const QString EndOfServiceText = QStringLiteral("当前版本即将停止服务，请前往官网下载最新版本。");
const QString KickedText = QStringLiteral("检测到第四台设备登录\n您已被踢下线");
const QString KickedAction = QStringLiteral("我知道了");
const QString LostText = QStringLiteral("连接已断开，请重新连接");
const QString ProxyTakenOverText = QStringLiteral("系统代理已被其他程序修改");
const QString Reclaim = QStringLiteral("恢复");

// The error line's text for a failure.
QString failureText(const std::exception_ptr &failure)
{
    // An exception_ptr can't be inspected directly; rethrowing it here gets the type back, so that
    // a std::exception gives its own text and anything else a fixed one.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return displayText(error);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

// "2 h 05 min", "3 min 20 s", "12 s": how long a connection was up.
QString duration(const QElapsedTimer &clock)
{
    // A clock that was never started is invalid, and its elapsed time would mean nothing.
    if (!clock.isValid())
        return QStringLiteral("?");
    const qint64 seconds = clock.elapsed() / 1000;
    // The units are cut off, not rounded: 3725 s gives 3725 / 3600 = 1 and 3725 / 60 % 60 = 2, so
    // "1 h 02 min". The second number is padded to two digits with a zero.
    if (seconds >= 3600)
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
    if (seconds >= 60)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 s").arg(seconds);
}

} // namespace

ConnectionControl::ConnectionControl(ApiClient &client, Connection &connection, AccountState &account,
                                     NodeChoice &nodes, Notices &notices, std::chrono::milliseconds alivePeriod,
                                     QObject *parent)
    : QObject(parent)
    , _client(client)
    , _connection(connection)
    , _account(account)
    , _nodes(nodes)
    , _notices(notices)
    , _alivePeriod(alivePeriod)
{
    // Qt's default coarse timer may be off by about 5 percent of the interval.
    _aliveTimer.setTimerType(Qt::PreciseTimer);
    connect(&_aliveTimer, &QTimer::timeout, this, [this] { _checkAliveLoop(); });
    connect(&_connection, &Connection::systemProxyTakenOver, this, &ConnectionControl::_tellSystemProxyTakenOver);
}

void ConnectionControl::_tellSystemProxyTakenOver()
{
    if (!_connected || _leaving || _proxyChangeTold)
        return;
    _proxyChangeTold = true;
    QPointer self(this);
    _notices.showSnackBar(ProxyTakenOverText, Reclaim, ProxyTakenOverDuration, [self] {
        if (self)
            self->reclaimSystemProxy();
    });
}

QCoro::Task<> ConnectionControl::reclaimSystemProxy()
{
    QPointer self(this);
    // Kept so that a failure that arrives after a disconnect or a new connect isn't shown as an
    // error of the later connection.
    const quint64 round = _round;
    if (!_connected || _leaving)
        co_return;
    const bool reclaimed = co_await _connection.reclaimSystemProxy();
    if (!reclaimed && self && !_leaving && _round == round && _connected)
        _setError(QStringLiteral("无法设置系统代理"));
}

ConnectionControl::~ConnectionControl()
{
    // Gone without being left: what this screen started goes with it.
    if (!_leaving && (_connecting || _connected))
        _connection.stop();
}

void ConnectionControl::_setConnecting(bool connecting)
{
    // Signals go out on a real change only, so setting the same value twice is harmless to
    // listeners.
    if (_connecting == connecting)
        return;
    _connecting = connecting;
    emit changed();
}

void ConnectionControl::_setConnected(bool connected)
{
    if (_connected == connected)
        return;
    _connected = connected;
    emit changed();
}

void ConnectionControl::_setError(std::optional<QString> error)
{
    if (_error == error)
        return;
    _error = std::move(error);
    emit errorChanged();
}

void ConnectionControl::toggle()
{
    if (_connecting || _leaving)
        return;
    _toggle();
}

QCoro::Task<> ConnectionControl::_toggle()
{
    if (_leaving)
        co_return;
    if (_connected)
        co_await _disconnect();
    else
        co_await _connect();
}

QCoro::Task<> ConnectionControl::_connect()
{
    // Both the QPointer and the local references live in the coroutine's frame. After a wait the
    // members can be read only once self has been tested, while client and connection are still
    // reachable for the log lines.
    QPointer self(this);
    ApiClient &client = _client;
    Connection &connection = _connection;
    const quint64 round = ++_round;
    // Begun before the download, so that a logout or the program's end
    // meanwhile overtakes it.
    const Connection::Attempt attempt = connection.begin();
    const auto current = [&self, round] { return self && self->_round == round; };

    // Stays true until the very end, past the account refresh below, so toggle() ignores presses
    // even when _connected is already set.
    _setConnecting(true);
    _setError(std::nullopt);
    QElapsedTimer clock;
    clock.start();
    SupportLog::write("connect", QStringLiteral("connecting, region ") + _nodes.region());
    std::exception_ptr failure;
    bool up = false;
    try {
        const ClientConfig config = co_await client.ensureConfig(_nodes.region());
        SupportLog::write("connect", QStringLiteral("configuration in %1 ms from host %2%3")
                                         .arg(clock.elapsed())
                                         .arg(client.domainIndex())
                                         .arg(config.kicked ? QStringLiteral(", the device registered anew") : QString()));
        // When overtaken during the download, start is skipped and up stays false, which the log
        // below reports as given up and not as a failure.
        if (current())
            up = co_await connection.start(attempt, answers::configYaml(config.cfg));
        if (up && current()) {
            // The takeover notice is allowed again for each new connection.
            _proxyChangeTold = false;
            SupportLog::write("connect", QStringLiteral("connected in %1 ms").arg(clock.elapsed()));
            _connectedFor.start();
            _setConnected(true);
            _aliveTimer.start(_alivePeriod);
            // The host in use now, after any move during the download.
            _endOfService = client.isEndOfServiceHost();
            if (_endOfService)
                _notices.showConnectionNotice(EndOfServiceText, Understood);
            if (_account.trial() && !_account.trialBanner().isEmpty())
                _notices.showTrial(_account.trialBanner());
            co_await _account.refresh();
        }
    } catch (...) {
        // Kept for the common ending below. Nothing may escape from here, because toggle() drops
        // the task and nobody would see the exception.
        failure = std::current_exception();
    }
    if (failure)
        SupportLog::write("connect", QStringLiteral("failed after %1 ms: ").arg(clock.elapsed()) + failureText(failure));
    else if (!up)
        SupportLog::write("connect", QStringLiteral("given up after %1 ms: overtaken").arg(clock.elapsed()));
    if (!self || _leaving)
        co_return;
    // The error belongs to this round alone, but the connecting flag is cleared even when a newer
    // round has begun, or the button would stay blocked.
    if (failure && _round == round)
        _setError(failureText(failure));
    _setConnecting(false);
}

QCoro::Task<> ConnectionControl::_disconnect()
{
    QPointer self(this);
    Connection &connection = _connection;
    // A probe still under way belongs to the round that ends here.
    ++_round;
    _aliveTimer.stop();
    // Told before the wait, while _connected is still true; the screen turns to disconnected only
    // after the stop has finished.
    emit ended(QLatin1String(_endOfService ? EndOfService : EndNormal));
    SupportLog::write("connect", QStringLiteral("disconnecting after ") + duration(_connectedFor));
    co_await connection.stop();
    if (!self || _leaving)
        co_return;
    _setConnected(false);
    _notices.hideTrial();
}

QCoro::Task<> ConnectionControl::_checkAliveLoop()
{
    // After a loss the timer is still running, and the next tick ends it here.
    if (!_connected) {
        _aliveTimer.stop();
        co_return;
    }
    QPointer self(this);
    ApiClient &client = _client;
    Connection &connection = _connection;
    const quint64 round = _round;

    // The timer doesn't wait for a pass to finish, so several can be under way at once.
    const bool alive = co_await connection.checkAlive();
    // A pass that finds its round over (a disconnect, a logout, another
    // pass's loss, a new connect) does nothing.
    if (alive || !self || _leaving || _round != round || !_connected)
        co_return;

    // Claims the loss for this pass. If two passes began in round 5, the first to fail makes it 6,
    // and the second finds 6 instead of 5 and returns.
    const quint64 loss = ++_round;
    _setConnected(false);
    emit ended(QLatin1String(EndLost));
    SupportLog::write("alive", QStringLiteral("connection lost after ") + duration(_connectedFor));
    co_await connection.stop();
    // Once the user has connected again, the loss is old news.
    const auto current = [&self, loss] { return self && !self->_leaving && self->_round == loss; };
    if (!current())
        co_return;

    // Stays empty when the question itself fails; the loss is then reported with the general text,
    // as for an unknown reason.
    std::optional<QString> reason;
    try {
        reason = co_await client.kickedReason();
    } catch (...) {
    }
    SupportLog::write("alive", QStringLiteral("the service's reason: ") + reason.value_or(QStringLiteral("none")));
    if (!current())
        co_return;
    if (reason == QStringLiteral("session")) {
        emit ended(QLatin1String(EndDeviceLimit));
        co_return; // the screen simply goes back to idle
    }
    if (reason == QStringLiteral("device")) {
        emit ended(QLatin1String(EndKicked));
        _notices.showConnectionNotice(KickedText, KickedAction);
    } else {
        _notices.showConnectionNotice(LostText, Understood);
    }
}

QCoro::Task<> ConnectionControl::leave()
{
    Connection &connection = _connection;
    // The _leaving test keeps a second call from announcing the end twice.
    if (_connected && !_leaving)
        emit ended(QLatin1String(_endOfService ? EndOfService : EndNormal));
    if (_connected || _connecting)
        SupportLog::write("connect", _connected ? QStringLiteral("screen left while connected")
                                                : QStringLiteral("screen left while connecting"));
    // Set before the wait, so that steps resumed meanwhile already see it. It also tells the
    // destructor that the stop has been asked for.
    _leaving = true;
    ++_round;
    _aliveTimer.stop();
    // Also when idle here: a loss may still be taking the connection down,
    // and the screen is left only once it is.
    co_await connection.stop();
}
