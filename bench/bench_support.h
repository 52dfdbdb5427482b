#pragma once

// Shared by the benchmarks: where the build is, how a figure is taken, and a
// private X display and session bus.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <algorithm>
#include <optional>
#include <vector>

namespace bench {

// The build folder: BRIVANE_BUILD_DIR, else the parent of the benchmark's own.
inline QString buildDir()
{
    const QString fromEnv = qEnvironmentVariable("BRIVANE_BUILD_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).canonicalFilePath();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds that f takes.
template<typename F>
double timeMs(F &&f)
{
    QElapsedTimer clock;
    clock.start();
    f();
    return clock.nsecsElapsed() / 1e6;
}

// A memory figure of a running process from /proc/<pid>/status ("VmRSS",
// "VmHWM"), in MB; nothing once the process is gone.
inline std::optional<double> statusMb(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return std::nullopt;
}

// Ends a program as a desktop session does, by SIGTERM, and by SIGKILL if
// it does not end within `patienceMs`.
inline void end(QProcess &process, int patienceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(patienceMs)) {
        process.kill();
        process.waitForFinished();
    }
}

// A virtual X display of its own, ended with the object.
class VirtualDisplay
{
public:
    bool start()
    {
        for (int n = 90; n < 190; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))
                || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            _process.setProcessChannelMode(QProcess::MergedChannels);
            _process.setStandardOutputFile(QProcess::nullDevice());
            _process.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                                                   QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                                   QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!_process.waitForStarted(5000))
                return false;
            for (int i = 0; i < 100; ++i) {
                if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) {
                    _name = QStringLiteral(":%1").arg(n);
                    return true;
                }
                if (_process.waitForFinished(50))
                    break; // lost a race for the number: try the next
            }
            if (_process.state() != QProcess::NotRunning) {
                _process.kill();
                _process.waitForFinished();
            }
        }
        return false;
    }
    ~VirtualDisplay() { end(_process, 3000); }
    QString name() const { return _name; }

private:
    QProcess _process;
    QString _name;
};

// A D-Bus session bus of its own with an unlocked keyring on it, as a
// desktop session has them; ended with the object (the keyring ends with
// its bus).
class SessionBus
{
public:
    bool start(const QProcessEnvironment &env)
    {
        _process.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                        QStringLiteral("--print-address=1")});
        if (!_process.waitForStarted(5000))
            return false;
        while (!_process.canReadLine() && _process.waitForReadyRead(5000)) {
        }
        _address = QString::fromUtf8(_process.readLine().trimmed());
        if (_address.isEmpty())
            return false;
        QProcess keyring;
        QProcessEnvironment keyringEnv = env;
        keyringEnv.insert("DBUS_SESSION_BUS_ADDRESS", _address);
        keyring.setProcessEnvironment(keyringEnv);
        keyring.setStandardOutputFile(QProcess::nullDevice());
        keyring.setStandardErrorFile(QProcess::nullDevice());
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (keyring.waitForStarted(5000)) {
            keyring.write("brivane-bench");
            keyring.closeWriteChannel();
            keyring.waitForFinished(10000);
        }
        return true;
    }
    ~SessionBus() { end(_process, 3000); }
    QString address() const { return _address; }

private:
    QProcess _process;
    QString _address;
};

} // namespace bench
