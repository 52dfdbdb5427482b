#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

// Hands a web address to the user's default browser through the desktop's
// own opener: "explorer" on Windows, "xdg-open" elsewhere, started with the
// address as its only argument and waited for; its output is dropped.
class UrlOpener
{
public:
    UrlOpener() = delete;

    // The opener's exit code; nullopt when it could not be started or did
    // not end in time.
    static QCoro::Task<std::optional<int>> open(QString address);

    // Whether the opener reports that the page was handed on: xdg-open ended
    // with exit code 0. Windows' explorer ends with 1 whether or not it
    // worked, so there having run and ended is all it can tell.
    static QCoro::Task<bool> tryOpen(QString address);

    // The opener's program: on Windows the explorer of the Windows folder,
    // never one found first in the program's or the current folder.
    static QString program();

    static constexpr std::chrono::milliseconds Limit{30000};
};
