#include "util/winutil.h"

#include "util/platform.h"
#include "util/process_wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

std::optional<QString> WinUtil::_exePath;


QString WinUtil::exe()
{
    if (_exePath)
        return *_exePath;
    const QString name = platform::executableName(QStringLiteral("watchdog"));
    QString path = platform::filePath(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()), name);
    if (!QFileInfo(path).isFile())
        path = platform::filePath(platform::applicationSupportFolder(), name);
    _exePath = path;
    return path;
}

QCoro::Task<std::optional<WinUtil::Result>> WinUtil::_run(QStringList arguments)
{
    QString program;
    try {
        program = exe();
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // A helper that cannot be started goes from Starting to NotRunning with
    // the error FailedToStart.
    if (!co_await waitUntilLeaves(process, QProcess::Starting, RunLimit)
        || !co_await waitUntilLeaves(process, QProcess::Running, RunLimit)) {
        process.kill();
        co_return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.error() == QProcess::FailedToStart)
        co_return std::nullopt;
    co_return Result{process.exitCode(), process.readAllStandardOutput()};
}

QCoro::Task<int> WinUtil::run(QString commandLine)
{
    const QStringList arguments{QStringLiteral("--run"), commandLine};
    const auto result = co_await _run(arguments);
    co_return result ? result->exitCode : -1;
}

QCoro::Task<> WinUtil::killProcess()
{
    const QStringList arguments{QStringLiteral("--kill"), platform::coreImageName()};
    co_await _run(arguments);
}

QCoro::Task<> WinUtil::broadcastProxyChange()
{
    const QStringList arguments{QStringLiteral("--refresh")};
    co_await _run(arguments);
}

QCoro::Task<WinUtil::InetRead> WinUtil::readInetValue(QString name)
{
    const QStringList arguments{QStringLiteral("--reg"), QStringLiteral("get"), name};
    const auto result = co_await _run(arguments);
    // The helper answers 0 with the value, or 1 when there is none.
    if (!result || (result->exitCode != 0 && result->exitCode != 1))
        co_return InetRead{};
    if (result->exitCode == 1)
        co_return InetRead{true, std::nullopt};
    const QString value = QString::fromUtf8(result->output).trimmed();
    if (value.isEmpty())
        co_return InetRead{true, std::nullopt};
    co_return InetRead{true, value};
}

QCoro::Task<std::optional<QString>> WinUtil::getInetValue(QString name)
{
    co_return (co_await readInetValue(std::move(name))).value;
}

QCoro::Task<bool> WinUtil::setInetValue(QString name, QString value, bool dword)
{
    QStringList arguments{QStringLiteral("--reg"), QStringLiteral("set"), name, value};
    if (dword)
        arguments.append(QStringLiteral("dword"));
    const auto result = co_await _run(arguments);
    co_return result && result->exitCode == 0;
}

QCoro::Task<bool> WinUtil::deleteInetValue(QString name)
{
    const QStringList arguments{QStringLiteral("--reg"), QStringLiteral("del"), name};
    const auto result = co_await _run(arguments);
    co_return result && result->exitCode == 0;
}

QCoro::Task<std::unique_ptr<QProcess>> WinUtil::startWatchdog(qint64 pid, QString journal)
{
    auto process = std::make_unique<QProcess>();
    // Its output is never read.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());
    QStringList arguments{QStringLiteral("--watch"), QString::number(pid)};
    if (!journal.isEmpty())
        arguments << QStringLiteral("--journal") << journal;
    process->start(exe(), arguments);
    if (!co_await waitUntilLeaves(*process, QProcess::Starting, RunLimit) || process->error() == QProcess::FailedToStart)
        throw std::runtime_error("无法启动守护进程：" + process->errorString().toStdString());
    co_return process;
}
