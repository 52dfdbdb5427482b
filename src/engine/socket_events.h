#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <utility>

class QTcpSocket;

// Wakes the coroutine that reads a socket once something has happened
// (connected, data, the end, an error, the time limit), from the event
// loop, and once only however many signals came before it ran: awaiting the
// socket's signals one by one would resume it again for a signal that came
// while it was already queued to go on. Lives in the coroutine's frame, so
// that nothing can resume a coroutine that has ended.
class SocketEvents : public QObject
{
public:
    // The time limit counts from now.
    SocketEvents(QTcpSocket *socket, std::chrono::milliseconds limit);

    // The time limit passed with nothing heard since it was last set.
    bool stalled = false;

    // Something came: the time limit counts again from now.
    void heard() { _limit.start(); }
    // From now on the time limit is `limit`.
    void limit(std::chrono::milliseconds limit) { _limit.start(limit); }

    // Awaits something new since the last wake-up; goes on at once when it
    // has already come.
    auto next()
    {
        struct Awaiter {
            SocketEvents &events;
            bool await_ready() const noexcept { return std::exchange(events._arrived, false); }
            void await_suspend(std::coroutine_handle<> waiting) noexcept { events._waiting = waiting; }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

    // Resumes the waiting coroutine now, from the caller. The coroutine may
    // end inside, and this object with it.
    void wakeNow();

private:
    void _arrive();

    QTimer _limit;
    std::coroutine_handle<> _waiting;
    bool _arrived = false;
    bool _scheduled = false;
};
