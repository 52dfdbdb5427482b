#include "util/url_opener.h"

#include "util/process_wait.h"

#include <QDir>
#include <QProcess>

QString UrlOpener::program()
{
#ifdef Q_OS_WIN
    QString windows = qEnvironmentVariable("SystemRoot");
    if (windows.isEmpty())
        windows = QStringLiteral("C:\\Windows");
    return QDir::toNativeSeparators(QDir(windows).filePath(QStringLiteral("explorer.exe")));
#else
    return QStringLiteral("xdg-open");
#endif
}

QCoro::Task<std::optional<int>> UrlOpener::open(QString address)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program(), {address});
    if (!co_await waitUntilLeaves(process, QProcess::Starting, Limit))
        co_return std::nullopt;
    if (process.error() == QProcess::FailedToStart)
        co_return std::nullopt;
    if (!co_await waitUntilLeaves(process, QProcess::Running, Limit)) {
        // The browser it may have started is not its child to end with it.
        process.kill();
        co_await waitUntilLeaves(process, QProcess::Running, Limit);
        co_return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        co_return std::nullopt;
    co_return process.exitCode();
}

QCoro::Task<bool> UrlOpener::tryOpen(QString address)
{
    const std::optional<int> exitCode = co_await open(std::move(address));
#ifdef Q_OS_WIN
    co_return exitCode.has_value();
#else
    co_return exitCode == 0;
#endif
}
