#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QProcess;

// The bridge to the helper executable "watchdog", which does what the client
// never does itself: read and write the system proxy values, tell running
// programs about the change, end processes by image name, carry out a command
// line and watch the client's process.
//
// Every operation but startWatchdog turns a failure (a missing helper
// included) into a neutral result: getInetValue gives nullopt, writes give
// false, run gives -1; readInetValue tells such a failure from an absent
// value. Every argument reaches the helper as it is: the helper is started
// with an argument list, never through a shell.
class WinUtil
{
public:
    WinUtil() = delete;

    // The helper's full path: next to the program if a file is there, else in
    // the application-support folder, found once and kept for the process.
    static QString exe();

    static QCoro::Task<int> run(QString commandLine);
    static QCoro::Task<> killProcess();
    static QCoro::Task<> broadcastProxyChange();
    static QCoro::Task<std::optional<QString>> getInetValue(QString name);
    // True when the helper ran and stored (or deleted) the value.
    static QCoro::Task<bool> setInetValue(QString name, QString value, bool dword = false);
    static QCoro::Task<bool> deleteInetValue(QString name);

    // One value as the helper answered it. `read` is false when there was no
    // answer: the helper could not be started, did not finish (ended from
    // outside, or over RunLimit) or ended in an unexpected way; `value` is
    // then nullopt and says nothing about the value. Otherwise `value` is
    // the value, trimmed, and nullopt when it is absent or empty.
    struct InetRead {
        bool read = false;
        std::optional<QString> value;
    };
    static QCoro::Task<InetRead> readInetValue(QString name);

    // Starts the helper watching the given process; raises when it cannot be
    // started. The caller owns the running helper.
    // With a journal, the helper puts the user's proxy back from it when the
    // client is gone while connected.
    static QCoro::Task<std::unique_ptr<QProcess>> startWatchdog(qint64 pid, QString journal = {});

    // How long one helper run may take before it is ended and counted as failed.
    static constexpr std::chrono::milliseconds RunLimit{30000};

private:
    friend class WinUtilTest;
    friend class MihomoEngineTest;
    friend class LogonTaskTest;

    struct Result {
        int exitCode = -1;
        QByteArray output;
    };
    // Runs the helper to its end; nullopt when it could not be run.
    static QCoro::Task<std::optional<Result>> _run(QStringList arguments);

    static std::optional<QString> _exePath;
};
