/*
 * Merges the socket's signals and a single-shot timer into one flag, and resumes the stored
 * coroutine through a queued call.
 */
#include "engine/socket_events.h"

#include <QTcpSocket>

SocketEvents::SocketEvents(QTcpSocket *socket, std::chrono::milliseconds limit)
{
    connect(socket, &QTcpSocket::connected, this, &SocketEvents::_arrive);
    connect(socket, &QTcpSocket::readyRead, this, &SocketEvents::_arrive);
    connect(socket, &QTcpSocket::disconnected, this, &SocketEvents::_arrive);
    connect(socket, &QTcpSocket::errorOccurred, this, &SocketEvents::_arrive);
    _limit.setSingleShot(true);
    connect(&_limit, &QTimer::timeout, this, [this] {
        stalled = true;
        _arrive();
    });
    _limit.start(limit);
}

void SocketEvents::wakeNow()
{
    // Handle and flag are cleared before resuming, because the coroutine may wait again or destroy
    // this object inside that call.
    if (const std::coroutine_handle<> waiting = std::exchange(_waiting, {})) {
        _arrived = false;
        waiting.resume();
    }
}

void SocketEvents::_arrive()
{
    _arrived = true;
    // With nobody waiting, the flag stays set and the next await continues without suspending.
    if (!_waiting || _scheduled)
        return;
    _scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _scheduled = false;
            wakeNow();
        },
        Qt::QueuedConnection);
}
