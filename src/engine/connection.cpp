#include "engine/connection.h"

#include <QPointer>

#include <exception>

Connection::Connection(MihomoEngine::Options options, QObject *parent)
    : QObject(parent)
    , _engine(std::make_shared<MihomoEngine>(std::move(options)))
{
    connect(&_watcher, &SystemProxyWatcher::changed, this, [this] { _checkSystemProxy(); });
}

// A step still waiting on the engine holds it until it is done.
Connection::~Connection() = default;

Connection::Attempt Connection::begin()
{
    return ++_newest;
}

void Connection::_endTurn()
{
    ++_serving;
    const auto next = _waiting.find(_serving);
    if (next == _waiting.end())
        return;
    const std::coroutine_handle<> waiting = next->second;
    _waiting.erase(next);
    // Not from inside the operation that ends here; and not at all once
    // this object is gone, which only happens as the program ends.
    QMetaObject::invokeMethod(this, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<bool> Connection::start(Attempt attempt, QString config)
{
    QPointer self(this);
    std::shared_ptr<MihomoEngine> engine = _engine;
    co_await Turn(*this, _nextTicket++);

    const auto wanted = [self, attempt] { return self && self->current(attempt); };
    bool started = false;
    std::exception_ptr failure;
    if (wanted()) {
        try {
            co_await engine->start(std::move(config), wanted);
            started = true;
        } catch (const EngineStartCancelled &) {
            // Overtaken while starting; the start took itself down.
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self)
        co_return false;
    if (started)
        _watcher.start();
    _endTurn();
    if (failure)
        std::rethrow_exception(failure);
    // Overtaken during the switch itself: the stop that overtook it is next
    // in line and takes it down.
    co_return started && current(attempt);
}

QCoro::Task<> Connection::stop()
{
    QPointer self(this);
    std::shared_ptr<MihomoEngine> engine = _engine;
    ++_newest;
    co_await Turn(*this, _nextTicket++);
    if (self)
        _watcher.stop();
    if (engine->isRunning() || engine->proxyApplied()) {
        try {
            co_await engine->stop();
        } catch (...) {
            // stop raises nothing of its own; whatever else comes must not
            // keep the line from moving.
        }
    }
    if (self)
        _endTurn();
}

QCoro::Task<bool> Connection::checkAlive()
{
    QPointer self(this);
    std::shared_ptr<MihomoEngine> engine = _engine;
    bool alive = false;
    try {
        alive = co_await engine->checkAlive();
    } catch (...) {
    }
    if (self)
        emit aliveChecked(alive);
    co_return alive;
}

QCoro::Task<bool> Connection::reclaimSystemProxy()
{
    QPointer self(this);
    std::shared_ptr<MihomoEngine> engine = _engine;
    co_await Turn(*this, _nextTicket++);
    bool reclaimed = false;
    try {
        reclaimed = co_await engine->reclaimSystemProxy();
    } catch (...) {
    }
    if (self)
        _endTurn();
    co_return reclaimed;
}

QCoro::Task<> Connection::_checkSystemProxy()
{
    QPointer self(this);
    std::shared_ptr<MihomoEngine> engine = _engine;
    // The client's own switches change the settings too: while an operation
    // runs, what it leaves is its business.
    if (busy() || !engine->isRunning() || !engine->proxyApplied())
        co_return;
    const std::optional<bool> pointsAtCore = co_await engine->systemProxyPointsAtCore();
    if (!self || busy() || !engine->isRunning() || !engine->proxyApplied())
        co_return;
    if (pointsAtCore == false)
        emit systemProxyTakenOver();
}
