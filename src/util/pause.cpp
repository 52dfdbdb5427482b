#include "util/pause.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

// Waits through QCoro's signal awaiter, which lives in its headers alone:
// the Windows build made on Linux has only those.
QCoro::Task<> pause(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(&timer, &QTimer::timeout);
}
