/*
 * Rereads the process state after each stateChanged signal or time-out, against one deadline for
 * the whole wait.
 */
#include "util/process_wait.h"

#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>

QCoro::Task<bool> waitUntilLeaves(QProcess &process, QProcess::ProcessState state,
                                  std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (process.state() == state) {
        const auto remaining = deadline.remainingTimeAsDuration();
        if (remaining <= std::chrono::nanoseconds::zero())
            co_return false;
        // The cast rounds down: 0.4 ms left would become 0, so one millisecond is added.
        co_await qCoro(&process, &QProcess::stateChanged,
                       std::chrono::duration_cast<std::chrono::milliseconds>(remaining)
                           + std::chrono::milliseconds(1));
    }
    co_return true;
}
