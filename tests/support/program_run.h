#pragma once

// For tests that run the client (or its engine) for real: the fixed ports,
// the processes started from a test's folder, the development events the
// program writes, and the proxy values the recording helper keeps.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QStringList>
#include <QTcpSocket>

#include <csignal>

namespace testsupport {

// Something listens on the loopback port.
inline bool portOpen(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

// The running processes whose executable lies under `folder` (the
// programs a test copied there, the core the client copied on).
inline QStringList processesUnder(const QString &folder)
{
    QStringList running;
    QDirIterator it(QStringLiteral("/proc"));
    while (it.hasNext()) {
        const QString pid = QFileInfo(it.next()).fileName();
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (!pid.isEmpty() && pid[0].isDigit() && exe.startsWith(folder + QLatin1Char('/')))
            running.append(exe);
    }
    return running;
}

// Ends them all at once, so that a failed round leaves nothing behind.
inline void killProcessesUnder(const QString &folder)
{
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().startsWith(folder + QLatin1Char('/')))
            ::kill(pid_t(pid.toInt()), SIGKILL);
    }
}

// The lines of a BRIVANE_DEV_EVENTS file.
inline QStringList eventLines(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// What the recording helper keeps of the system proxy: NAME=VALUE lines.
inline QMap<QString, QString> recordedProxy(const QString &file)
{
    QMap<QString, QString> values;
    for (const QString &line : eventLines(file)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

inline bool writeRecordedProxy(const QString &file, const QMap<QString, QString> &values)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        out.write((it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n')).toUtf8());
    return true;
}

} // namespace testsupport
