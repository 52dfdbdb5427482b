#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

// Resumes the awaiting coroutine after `duration`, from the event loop.
QCoro::Task<> pause(std::chrono::milliseconds duration);
