#pragma once

#include <QCoro/QCoroTask>
#include <QProcess>

#include <chrono>

// Waits until the process has left the given state: Starting (it now runs, or
// could not be started: NotRunning with the error FailedToStart) or Running
// (it has ended). False when the time ran out first.
//
// QCoro's own process waits do not notice a process that failed to start and
// sit out their whole time-out instead.
QCoro::Task<bool> waitUntilLeaves(QProcess &process, QProcess::ProcessState state,
                                  std::chrono::milliseconds limit);
