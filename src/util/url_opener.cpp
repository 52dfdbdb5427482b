#include "util/url_opener.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#else
#include "util/process_wait.h"

#include <QProcess>

#include <optional>
#endif

#ifdef Q_OS_WIN

QCoro::Task<bool> UrlOpener::tryOpen(QString address)
{
    // Explorer, the opener of old, ends with 1 whether or not the page was
    // opened; the shell's call tells. Without SEE_MASK_NOASYNC it may return
    // before it has found the program, and without SEE_MASK_FLAG_NO_UI it
    // would ask the user to pick one for an address nothing can open.
    const std::wstring file = address.toStdWString();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    co_return ShellExecuteExW(&info) != FALSE;
}

#else

namespace {

// xdg-open's exit code; nullopt when it could not be started or did not end
// in time.
QCoro::Task<std::optional<int>> xdgOpen(QString address)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("xdg-open"), {address});
    if (!co_await waitUntilLeaves(process, QProcess::Starting, UrlOpener::Limit))
        co_return std::nullopt;
    if (process.error() == QProcess::FailedToStart)
        co_return std::nullopt;
    if (!co_await waitUntilLeaves(process, QProcess::Running, UrlOpener::Limit)) {
        // The browser it may have started is not its child to end with it.
        process.kill();
        co_await waitUntilLeaves(process, QProcess::Running, UrlOpener::Limit);
        co_return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        co_return std::nullopt;
    co_return process.exitCode();
}

} // namespace

QCoro::Task<bool> UrlOpener::tryOpen(QString address)
{
    co_return co_await xdgOpen(std::move(address)) == 0;
}

#endif
