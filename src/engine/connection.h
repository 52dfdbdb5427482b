#pragma once

#include "engine/mihomo_engine.h"
#include "engine/system_proxy_watcher.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <coroutine>
#include <map>
#include <memory>

// The one owner of the connection for the whole program: the proxy engine,
// and with it the core, the watchdog and the user's system proxy. Screens
// come and go; this stays until the program ends, so that whatever a screen
// left under way is still known to the next one and to the program's end.
//
// Operations on the engine run one at a time, in the order they were asked
// for. A connect attempt is begun before its configuration is downloaded;
// every stop overtakes the attempts begun before it. An overtaken attempt
// does nothing more: when its start has not begun it never does; when it has,
// the start is cut short before the system proxy is switched, and whatever
// it had brought up is taken down again by the start itself. So an overtaken
// attempt never switches the proxy, never restores it and never ends a core
// that a later attempt started.
class Connection : public QObject
{
    Q_OBJECT

public:
    // A connect attempt, as begin() hands it out.
    using Attempt = quint64;

    explicit Connection(MihomoEngine::Options options = MihomoEngine::Options::fromSettings(),
                        QObject *parent = nullptr);
    ~Connection() override;

    // Begins a connect attempt; it stays current until the next begin() or
    // stop().
    Attempt begin();
    bool current(Attempt attempt) const { return attempt == _newest; }

    // Starts the engine for the attempt once every earlier operation is done.
    // True when the core runs and the system proxy points at it; false, with
    // nothing left running, when the attempt was overtaken first. Failures
    // of the engine's start reach the caller as they are, with the engine
    // stopped.
    QCoro::Task<bool> start(Attempt attempt, QString config);
    // Overtakes every attempt begun before it, waits for the operation under
    // way, then takes the engine down when anything of it is up: proxy put
    // back, core ended, watchdog ended. When it returns, the connection is
    // fully down, unless a later attempt has started since.
    QCoro::Task<> stop();
    // Whether the internet answers through the running core; never raises.
    // aliveChecked() tells the answer to whoever follows the checks.
    QCoro::Task<bool> checkAlive();
    // Points the system proxy at the core again, in line with the other
    // operations; false when nothing runs or it could not be written.
    QCoro::Task<bool> reclaimSystemProxy();

    // Anything of the engine is up: the core runs, or the proxy is ours.
    bool up() const { return _engine->isRunning() || _engine->proxyApplied(); }
    // An operation is under way or waiting for its turn.
    bool busy() const { return _serving != _nextTicket; }

    const MihomoEngine &engine() const { return *_engine; }

signals:
    // While connected, the system proxy stopped pointing at the core: the
    // user or another program changed it.
    void systemProxyTakenOver();
    // A check of checkAlive() has its answer.
    void aliveChecked(bool alive);

private:
    friend class ConnectionTest;

    // Resumes the awaiting operation once every operation asked for before
    // it has ended.
    class Turn
    {
    public:
        Turn(Connection &connection, quint64 ticket)
            : _connection(connection)
            , _ticket(ticket)
        {
        }
        bool await_ready() const noexcept { return _connection._serving == _ticket; }
        void await_suspend(std::coroutine_handle<> waiting) { _connection._waiting.emplace(_ticket, waiting); }
        void await_resume() const noexcept {}

    private:
        Connection &_connection;
        quint64 _ticket;
    };
    // Ends the turn of the operation under way; the next in line goes on
    // from the event loop.
    void _endTurn();
    // The settings changed: told when, with nothing under way, the proxy no
    // longer points at the core.
    QCoro::Task<> _checkSystemProxy();

    // Kept by every step under way, so that it outlives a step that
    // finishes after the program has let this object go.
    std::shared_ptr<MihomoEngine> _engine;
    Attempt _newest = 0;     // the current attempt; stops move it on too
    quint64 _nextTicket = 0; // the next operation's place in line
    quint64 _serving = 0;    // the operation whose turn it is
    std::map<quint64, std::coroutine_handle<>> _waiting; // by place in line
    SystemProxyWatcher _watcher; // runs while the proxy is the core's
};
