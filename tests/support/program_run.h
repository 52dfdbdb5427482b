#pragma once

// For tests that run the client (or its engine) for real: the fixed ports,
// the processes started from a test's folder, the development events the
// program writes, and the proxy values the recording helper keeps.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QStringList>
#include <QTcpSocket>

#include <iterator>

#ifdef Q_OS_WIN
#include <windows.h>
#include <tlhelp32.h>
#else
#include <csignal>
#endif

namespace testsupport {

// Something listens on the loopback port.
inline bool portOpen(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

// The running processes whose executable lies under `folder` (the
// programs a test copied there, the core the client copied on), this test
// program aside, as process id and executable.
inline QMap<qint64, QString> processMapUnder(const QString &folder)
{
    QMap<qint64, QString> running;
    const qint64 self = QCoreApplication::applicationPid();
#ifdef Q_OS_WIN
    const QString prefix = QDir::toNativeSeparators(QDir::cleanPath(folder)) + QLatin1Char('\\');
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return running;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (bool more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        wchar_t path[MAX_PATH * 4];
        DWORD size = DWORD(std::size(path));
        if (QueryFullProcessImageNameW(process, 0, path, &size)) {
            const QString exe = QString::fromWCharArray(path, int(size));
            if (entry.th32ProcessID != self && exe.startsWith(prefix, Qt::CaseInsensitive))
                running.insert(entry.th32ProcessID, exe);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
#else
    QDirIterator it(QStringLiteral("/proc"));
    while (it.hasNext()) {
        const QString pid = QFileInfo(it.next()).fileName();
        if (pid.isEmpty() || !pid[0].isDigit() || pid.toLongLong() == self)
            continue;
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (exe.startsWith(folder + QLatin1Char('/')))
            running.insert(pid.toLongLong(), exe);
    }
#endif
    return running;
}

inline QStringList processesUnder(const QString &folder)
{
    return processMapUnder(folder).values();
}

// Ends them all at once, so that a failed round leaves nothing behind.
inline void killProcessesUnder(const QString &folder)
{
    const QList<qint64> pids = processMapUnder(folder).keys();
    for (const qint64 pid : pids) {
#ifdef Q_OS_WIN
        if (const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(pid))) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
#else
        ::kill(pid_t(pid), SIGKILL);
#endif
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

// A user's own proxy, manual with a company server and a bypass list, as the
// recording helper keeps it: what every end of a connection gives back.
inline const QMap<QString, QString> UsersProxy{
    {QStringLiteral("ProxyEnable"), QStringLiteral("1")},
    {QStringLiteral("ProxyOverride"), QStringLiteral("*.corp.example")},
    {QStringLiteral("ProxyServer"), QStringLiteral("proxy.corp.example:8080")},
};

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
