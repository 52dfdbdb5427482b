/*
 * Carries out each request by starting the helper program with an argument list and judging its
 * exit code. The public coroutines build the arguments and await _run(), which locates the helper,
 * starts it, waits for its end and gives a Result or nullopt; each caller turns that into its own
 * neutral value. startWatchdog() differs: it waits only for the start, hands over the running
 * process and throws on failure. Outcomes are logged in shortened form.
 */
#include "util/winutil.h"

#include "util/platform.h"
#include "util/process_wait.h"
#include "util/support_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

// Stays unset when exe() throws, so the next call searches again; once set, the files are not
// looked at any more.
std::optional<QString> WinUtil::_exePath;

namespace {

// What a run does, for the support log: the operation and the name of the
// value or image, never a value written, nor the command line of --run.
QString runName(const QStringList &arguments)
{
    const QString operation = arguments.value(0);
    // Three arguments at most: "--reg set ProxyEnable 1 dword" is logged as "--reg set
    // ProxyEnable", without the value.
    if (operation == QLatin1String("--reg"))
        return QStringList(arguments.mid(0, 3)).join(QLatin1Char(' '));
    if (operation == QLatin1String("--kill"))
        return QStringList(arguments.mid(0, 2)).join(QLatin1Char(' '));
    return operation;
}

void logRun(const QStringList &arguments, const QString &outcome)
{
    SupportLog::write("helper", runName(arguments) + QLatin1String(": ") + outcome);
}

} // namespace

QString WinUtil::exe()
{
    if (_exePath)
        return *_exePath;
    const QString name = platform::executableName(QStringLiteral("watchdog"));
    QString path = platform::filePath(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()), name);
    // The fallback path is not checked for a file. A helper missing from both places shows up
    // later, as a failed start.
    if (!QFileInfo(path).isFile())
        path = platform::filePath(platform::applicationSupportFolder(), name);
    _exePath = path;
    return path;
}

// The arguments are taken by value because the coroutine suspends: its own copy lives on in the
// frame whatever becomes of the caller's.
QCoro::Task<std::optional<WinUtil::Result>> WinUtil::_run(QStringList arguments)
{
    QString program;
    try {
        program = exe();
    } catch (const std::exception &error) {
        logRun(arguments, QStringLiteral("no helper: ") + QString::fromUtf8(error.what()));
        co_return std::nullopt;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Only standard output stays a pipe, as it carries the value that readInetValue() wants. With
    // the null device as input, a helper that reads finds the end at once instead of waiting.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    // Starting and finishing are waited for separately, each with the full RunLimit, so one run
    // may take nearly 60 s before it is given up.
    process.start(program, arguments);
    // A helper that cannot be started goes from Starting to NotRunning with
    // the error FailedToStart.
    if (!co_await waitUntilLeaves(process, QProcess::Starting, RunLimit)
        || !co_await waitUntilLeaves(process, QProcess::Running, RunLimit)) {
        process.kill();
        logRun(arguments, QStringLiteral("no answer within %1 s, ended").arg(RunLimit.count() / 1000));
        co_return std::nullopt;
    }
    // Tested before the exit status and exit code, which mean nothing for a process that never
    // ran.
    if (process.error() == QProcess::FailedToStart) {
        logRun(arguments, QStringLiteral("could not be started: ") + process.errorString());
        co_return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        logRun(arguments, QStringLiteral("ended by a signal or a crash"));
        co_return std::nullopt;
    }
    logRun(arguments, QStringLiteral("exit code %1").arg(process.exitCode()));
    co_return Result{process.exitCode(), process.readAllStandardOutput()};
}

QCoro::Task<int> WinUtil::run(QString commandLine)
{
    const QStringList arguments{QStringLiteral("--run"), commandLine};
    const auto result = co_await _run(arguments);
    // -1 stands for a run without a usable exit code; otherwise the helper's own code is passed
    // on.
    co_return result ? result->exitCode : -1;
}

QCoro::Task<> WinUtil::killProcess()
{
    const QStringList arguments{QStringLiteral("--kill"), platform::coreImageName()};
    // The result is dropped on purpose of the signature: a failure shows only in the log.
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
    // Trimming removes the line break that may end the output. Output of white space alone becomes
    // empty and is reported below as an absent value, with `read` still true.
    const QString value = QString::fromUtf8(result->output).trimmed();
    if (value.isEmpty())
        co_return InetRead{true, std::nullopt};
    co_return InetRead{true, value};
}

QCoro::Task<std::optional<QString>> WinUtil::getInetValue(QString name)
{
    // Merges "no answer" with "no value". A caller that must tell them apart, for instance before
    // overwriting a setting, needs readInetValue().
    co_return (co_await readInetValue(std::move(name))).value;
}

QCoro::Task<bool> WinUtil::setInetValue(QString name, QString value, bool dword)
{
    QStringList arguments{QStringLiteral("--reg"), QStringLiteral("set"), name, value};
    if (dword)
        arguments.append(QStringLiteral("dword"));
    const auto result = co_await _run(arguments);
    // True only for exit code 0; a run that gave no result counts as a failure like any other
    // code.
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
    // exe() may throw here, and nothing catches it: unlike in _run(), the error goes to the
    // caller.
    process->start(exe(), arguments);
    // Waits only for the end of Starting, because the helper is meant to keep running. On a throw
    // the unique_ptr destroys the QProcess, which ends a helper that was merely slow to start.
    if (!co_await waitUntilLeaves(*process, QProcess::Starting, RunLimit) || process->error() == QProcess::FailedToStart)
        throw std::runtime_error("无法启动守护进程：" + process->errorString().toStdString());
    logRun(arguments, QStringLiteral("watching, process %1").arg(process->processId()));
    // Its end, whoever ends it: the engine at a disconnect, or the helper
    // itself, having done its repair or failed.
    QObject::connect(process.get(), &QProcess::finished, process.get(),
                     [](int code, QProcess::ExitStatus status) {
                         // Runs long after this coroutine has ended, so it captures nothing and
                         // builds its own argument list; only the operation is logged anyway.
                         logRun({QStringLiteral("--watch")},
                                status == QProcess::NormalExit ? QStringLiteral("ended with exit code %1").arg(code)
                                                               : QStringLiteral("ended by a signal"));
                     });
    co_return process;
}
