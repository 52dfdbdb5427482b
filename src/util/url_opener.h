#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

// Hands a web address to the user's default browser. On Windows through the
// shell's own call (ShellExecuteEx), which says whether the address found a
// program to open it; elsewhere through the desktop's opener "xdg-open",
// started with the address as its only argument and waited for (its output
// is dropped).
class UrlOpener
{
public:
    UrlOpener() = delete;

    // Whether the page was handed on: the shell found a program for it, or
    // xdg-open ended with exit code 0. When not, the caller offers the
    // address another way.
    static QCoro::Task<bool> tryOpen(QString address);

    // How long xdg-open may take.
    static constexpr std::chrono::milliseconds Limit{30000};
};
