// CPU time the client uses while connected and idle, with the alive check
// coming round every 5 seconds and the core's traffic stream open (a line a
// second, and the main screen's traffic line and time connected redrawn each
// second), beside two baselines run over the same window of time in the
// same run: the minimal Qt Quick window (bench_minimal_quick) idle, and the
// same window with one small line redrawn once a second (--tick), which is
// the least a window showing a clock can cost; the client's figure is given
// as a ratio to the latter.
//
// The real program, signed in to the local service (brivane-devservice) and
// connected through the development hooks, runs from a folder of its own with
// the stand-in core beside it as "mihomo" and the real helper as "watchdog",
// in private XDG folders and HOME, the desktop's proxy settings in a key file
// (GSETTINGS_BACKEND=keyfile). Its probe asks a 204 page served by this
// program (BRIVANE_PROBE_URL), so the alive check really reaches it. The
// client and the baselines render with QT_QPA_PLATFORM=offscreen and
// QT_QUICK_BACKEND=software, and run side by side.
//
// Once the client reports "connected" and the baselines their first frames,
// all settle for 5 seconds; then utime+stime of /proc/<pid>/stat are read at
// the start and the end of the window for the client, the baselines, the core and
// the watchdog (the last two are not the client and are shown apart), and
// beside them the finer on-CPU time of their threads from schedstat, since
// an idle window of 60 s comes to only a few clock ticks.
// Short-lived helper runs the client waits for during the window show as its
// reaped children's time.
//
// That the traffic stream stayed open is read from the network namespace's
// TCP table: the connections to the control port at the window's start and
// at its end (the client's stream is the only one then).
//
// Beside it, the client's resident memory (VmRSS) at the start of the window
// and at its end: no growth means the two stay within 1 MB. For the figure of
// 10 minutes connected against the first minute, settle 60 s and measure 540:
//     bench_idle_cpu 540 60
//
// With --tray the client's window is closed to the tray once connected (its
// tray icon kept by tools/tray_host on a session bus of the benchmark's own,
// the client on a private Xvfb display, which a tray icon needs), as a user
// leaves a connection running: nothing is drawn then, and the traffic line
// goes to the tray icon's tooltip alone.
//
// Needs ports 7890 and 9090 free, so run it in a network namespace of its own:
//     unshare -n bash -c 'ip link set lo up; build/bench/bench_idle_cpu [seconds] [settle]'
// Usage: bench_idle_cpu [--tray] [seconds] [settle]   (the window, 60 s unless
//        given, after settle seconds connected, 5 unless given)

#include "bench_engine_setup.h"
#include "bench_support.h"
#include "support/helper_fixture.h"
#include "support/program_run.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// CPU seconds a process has used: its own and its waited-for children's
// (utime+stime and cutime+cstime of /proc/<pid>/stat, in clock ticks), and
// the finer on-CPU time its threads now running have had (nanoseconds, the
// first field of /proc/<pid>/task/<tid>/schedstat; a thread that ended
// takes its share with it).
struct CpuTime {
    double own = -1;
    double children = 0;
    double scheduled = 0;
};

double scheduledSeconds(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').first().toDouble() / 1e9;
    }
    return total;
}

CpuTime cpuTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // After the name in parentheses: state is field 3, utime 14, stime 15,
    // cutime 16, cstime 17.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15)
        return {};
    const double tick = double(sysconf(_SC_CLK_TCK));
    return {(fields[11].toLongLong() + fields[12].toLongLong()) / tick,
            (fields[13].toLongLong() + fields[14].toLongLong()) / tick, scheduledSeconds(pid)};
}

// Serves this program's events (the probe's page) for a while.
void serveFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Serves events until `done` holds; false after the limit.
template<typename F>
bool serveUntil(F done, int limitMs)
{
    const QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        serveFor(50);
    }
    return true;
}

// The long-running process under `folder` whose executable is named `name`.
qint64 processNamed(const QString &folder, const QString &name)
{
    const QMap<qint64, QString> running = testsupport::processMapUnder(folder);
    for (auto it = running.cbegin(); it != running.cend(); ++it) {
        if (QFileInfo(it.value()).fileName() == name)
            return it.key();
    }
    return 0;
}

void end(QProcess &process)
{
    bench::end(process, 30000);
}

// Established TCP connections towards a port of 127.0.0.1 in this network
// namespace (/proc/net/tcp: "sl local rem st ...", addresses as hex
// "ADDR:PORT", state 01 for established).
int connectionsTo(quint16 port)
{
    const QByteArray remote = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int count = 0;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() > 3 && fields[2].endsWith(remote) && fields[3] == "01")
            ++count;
    }
    return count;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool inTray = arguments.removeAll(QStringLiteral("--tray")) > 0;
    const int seconds = arguments.size() > 0 ? std::max(1, arguments[0].toInt()) : 60;
    const int settle = arguments.size() > 1 ? std::max(5, arguments[1].toInt()) : 5;
    const QString build = bench::buildDir();

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const auto path = [&dir](const QString &name) { return dir.filePath(name); };
    QDir().mkpath(path("bin"));
    QDir().mkpath(path("home"));
    QDir().mkdir(path("runtime"));
    QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString baselineProgram = build + "/bench/bench_minimal_quick";
    if (!testsupport::copyExecutable(build + "/bin/brivane-vpn", path("bin/brivane-vpn"))
        || !testsupport::copyExecutable(build + "/bin/watchdog", path("bin/watchdog"))
        || !testsupport::copyExecutable(build + "/bin/standin-core", path("bin/mihomo"))
        || !QFileInfo(build + "/bin/brivane-devservice").isExecutable() || !QFileInfo(baselineProgram).isExecutable()) {
        std::fprintf(stderr, "bench_idle_cpu: build brivane-vpn, watchdog, standin-core, brivane-devservice and "
                             "bench_minimal_quick first (%s)\n", qPrintable(build));
        return 1;
    }
    if (testsupport::portOpen(7890) || testsupport::portOpen(9090)) {
        std::fprintf(stderr, "bench_idle_cpu: ports 7890 and 9090 must be free (unshare -n)\n");
        return 1;
    }

    // The local service, in a process of its own.
    QProcess service;
    service.setStandardErrorFile(QProcess::nullDevice());
    service.start(build + "/bin/brivane-devservice", {QStringLiteral("--no-announcement")});
    while (!service.canReadLine() && service.waitForReadyRead(30000)) {
    }
    if (!service.canReadLine()) {
        std::fprintf(stderr, "bench_idle_cpu: the local service did not start\n");
        return 1;
    }
    // "brivane-devservice listening on HOST:PORT ca=FILE"
    const QList<QByteArray> announced = service.readLine().trimmed().split(' ');
    if (announced.size() < 5) {
        std::fprintf(stderr, "bench_idle_cpu: the local service said nothing useful\n");
        return 1;
    }
    const QString hostPort = QString::fromUtf8(announced[3]);
    const QString caFile = QString::fromUtf8(announced[4].mid(3));

    bench::Origin origin;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *folder : {"config", "data", "state", "cache"})
        env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(folder).toUpper()), path(folder));
    env.insert("XDG_RUNTIME_DIR", path("runtime"));
    env.insert("HOME", path("home"));
    env.insert("GSETTINGS_BACKEND", "keyfile");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_QUICK_BACKEND", "software");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // No session bus: no keyring, tray or notifications to talk to; with
    // --tray, a bus of its own with the stand-in tray and a keyring on it.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("no-bus"));
    bench::SessionBus bus;
    QProcess trayHost;
    bench::VirtualDisplay display; // the tray icon needs an X display
    if (inTray) {
        if (!display.start()) {
            std::fprintf(stderr, "bench_idle_cpu: no X display (Xvfb)\n");
            return 1;
        }
        if (!bus.start(env)) {
            std::fprintf(stderr, "bench_idle_cpu: no session bus (dbus-daemon)\n");
            return 1;
        }
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        trayHost.setProcessEnvironment(env);
        trayHost.setStandardErrorFile(QProcess::nullDevice());
        trayHost.start(build + "/bin/brivane-tray-host", {});
        bool ready = false;
        while (!ready && (trayHost.canReadLine() || trayHost.waitForReadyRead(10000)))
            ready = trayHost.readLine().trimmed() == "ready";
        if (!ready) {
            std::fprintf(stderr, "bench_idle_cpu: the stand-in tray did not start\n");
            return 1;
        }
        // What it tells (the tooltip's changes among them) is not needed.
        QObject::connect(&trayHost, &QProcess::readyReadStandardOutput, &trayHost,
                         [&trayHost] { trayHost.readAllStandardOutput(); });
    }

    QProcessEnvironment clientEnv = env;
    clientEnv.insert("BRIVANE_API_HOSTS", QStringList(3, hostPort).join(QLatin1Char(',')));
    clientEnv.insert("BRIVANE_API_CA", caFile);
    clientEnv.insert("BRIVANE_DEV_LOGIN", "demo@brivane.test:brivane-demo");
    clientEnv.insert("BRIVANE_DEV_CONNECT", "1");
    clientEnv.insert("BRIVANE_DEV_EVENTS", path("events.log"));
    clientEnv.insert("BRIVANE_PROBE_URL", origin.url());
    if (inTray) {
        clientEnv.insert("BRIVANE_DEV_CLOSE_WHEN_CONNECTED", "1");
        clientEnv.insert("QT_QPA_PLATFORM", "xcb");
        clientEnv.insert("DISPLAY", display.name());
    }

    QProcess client;
    client.setProcessEnvironment(clientEnv);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setStandardErrorFile(path("client.err"));
    client.start(path("bin/brivane-vpn"), {});

    QProcess baseline;
    baseline.setProcessEnvironment(env);
    baseline.setStandardErrorFile(QProcess::nullDevice());
    baseline.start(baselineProgram, {});
    QProcess ticking;
    ticking.setProcessEnvironment(env);
    ticking.setStandardErrorFile(QProcess::nullDevice());
    ticking.start(baselineProgram, {QStringLiteral("--tick")});

    const auto cleanUp = [&] {
        end(client);
        end(baseline);
        end(ticking);
        end(service);
        if (inTray) {
            trayHost.closeWriteChannel();
            end(trayHost);
        }
        testsupport::killProcessesUnder(dir.path());
    };
    QByteArray baselineOutput;
    QByteArray tickingOutput;
    const bool ready = serveUntil([&] {
        baselineOutput += baseline.readAllStandardOutput();
        tickingOutput += ticking.readAllStandardOutput();
        const QStringList events = testsupport::eventLines(path("events.log"));
        return events.contains("connected") && (!inTray || events.contains("window-hidden"))
               && baselineOutput.contains("first-frame\n") && tickingOutput.contains("first-frame\n");
    }, 60000);
    if (!ready || client.state() != QProcess::Running) {
        QFile clientErrors(path("client.err"));
        std::fprintf(stderr, "bench_idle_cpu: the client did not connect%s, or a baseline showed no frame "
                             "(the client's events: %s)\nthe client said:\n%s\n",
                     inTray ? " and go to the tray" : "",
                     qPrintable(testsupport::eventLines(path("events.log")).join(QLatin1Char(' '))),
                     clientErrors.open(QIODevice::ReadOnly) ? clientErrors.readAll().right(2000).constData() : "");
        cleanUp();
        return 1;
    }

    serveFor(settle * 1000); // the helper runs of the connect are over by then
    const qint64 core = processNamed(dir.path(), QStringLiteral("mihomo"));
    const qint64 watchdog = processNamed(dir.path(), QStringLiteral("watchdog"));
    if (!core || !watchdog) {
        std::fprintf(stderr, "bench_idle_cpu: no core or no watchdog running beside the client (running: %s)\n",
                     qPrintable(testsupport::processesUnder(dir.path()).join(QLatin1Char(' '))));
        cleanUp();
        return 1;
    }
    const int probesBefore = origin.requests;
    const int streamsAtStart = connectionsTo(9090);
    const CpuTime clientStart = cpuTime(client.processId()), baselineStart = cpuTime(baseline.processId()),
                  tickingStart = cpuTime(ticking.processId()), coreStart = cpuTime(core),
                  watchdogStart = cpuTime(watchdog);
    const double rssStart = bench::statusMb(client.processId(), "VmRSS").value_or(-1);
    QElapsedTimer clock;
    clock.start();
    serveFor(seconds * 1000);
    const double rssEnd = bench::statusMb(client.processId(), "VmRSS").value_or(-1);
    const CpuTime clientEnd = cpuTime(client.processId()), baselineEnd = cpuTime(baseline.processId()),
                  tickingEnd = cpuTime(ticking.processId()), coreEnd = cpuTime(core),
                  watchdogEnd = cpuTime(watchdog);
    const double window = clock.nsecsElapsed() / 1e9;
    const int probes = origin.requests - probesBefore;
    const int streamsAtEnd = connectionsTo(9090);
    const bool stillRunning = client.state() == QProcess::Running;
    QFile clientErrors(path("client.err"));
    const QByteArray clientSaid = clientErrors.open(QIODevice::ReadOnly) ? clientErrors.readAll().right(2000) : QByteArray();
    const QStringList running = testsupport::processesUnder(dir.path());
    cleanUp();
    if (clientEnd.own < 0 || baselineEnd.own < 0 || tickingEnd.own < 0 || coreEnd.own < 0 || watchdogEnd.own < 0) {
        std::fprintf(stderr, "bench_idle_cpu: a process ended during the window (client %s, baselines %s, core %s, "
                             "watchdog %s; running now: %s)\nthe client said:\n%s\n",
                     clientEnd.own < 0 ? "ended" : "ran",
                     baselineEnd.own < 0 || tickingEnd.own < 0 ? "ended" : "ran",
                     coreEnd.own < 0 ? "ended" : "ran", watchdogEnd.own < 0 ? "ended" : "ran",
                     qPrintable(running.join(QLatin1Char(' '))), clientSaid.constData());
        return 1;
    }

    const auto percent = [window](const CpuTime &from, const CpuTime &to) { return (to.own - from.own) / window * 100; };
    const auto scheduled = [window](const CpuTime &from, const CpuTime &to) {
        return (to.scheduled - from.scheduled) / window * 100;
    };
    const double clientPct = percent(clientStart, clientEnd);
    const double baselinePct = percent(baselineStart, baselineEnd);
    const double clientSched = scheduled(clientStart, clientEnd);
    const double baselineSched = scheduled(baselineStart, baselineEnd);
    const double tickingPct = percent(tickingStart, tickingEnd);
    const double tickingSched = scheduled(tickingStart, tickingEnd);
    std::printf("CPU while connected and idle, %s, %.1f s window after %d s of settling, %s platform, "
                "software Qt Quick renderer\n(%d alive checks reached the probe's page during the window%s)\n\n",
                inTray ? "the window closed to the tray" : "the window open", window, settle,
                inTray ? "xcb (Xvfb)" : "offscreen", probes,
                stillRunning ? "" : "; the client did not stay running");
    std::printf("%% of one core                      utime+stime (%ld Hz ticks)   on-CPU (schedstat)\n",
                sysconf(_SC_CLK_TCK));
    const auto row = [](const char *name, double ticks, double sched) {
        if (sched < 0)
            std::printf("   %-32s %10.3f %%\n", name, ticks);
        else
            std::printf("   %-32s %10.3f %%             %10.4f %%\n", name, ticks, sched);
    };
    row("client (brivane-vpn)", clientPct, clientSched);
    row("baseline, idle", baselinePct, baselineSched);
    row("baseline, a line each second", tickingPct, tickingSched);
    std::printf("   %-32s %10s               %10s\n", "ratio client / a line each second",
                tickingPct > 0 ? qPrintable(QString::number(clientPct / tickingPct, 'f', 2)) : "n/a",
                tickingSched > 0 ? qPrintable(QString::number(clientSched / tickingSched, 'f', 2)) : "n/a");
    row("client's waited-for helper runs", (clientEnd.children - clientStart.children) / window * 100, -1);
    row("core (stand-in, as mihomo)", percent(coreStart, coreEnd), scheduled(coreStart, coreEnd));
    row("watchdog", percent(watchdogStart, watchdogEnd), scheduled(watchdogStart, watchdogEnd));
    std::printf("\ntraffic stream: %d connection(s) to the core's control port at the window's start, %d at its "
                "end (1 and 1: open throughout)\n",
                streamsAtStart, streamsAtEnd);
    // Judged on the on-CPU time: over a minute the ticks come to a handful.
    std::printf("\ngoal: the client under 0.1 %% of one core (on-CPU) — %s\n", clientSched < 0.1 ? "met" : "missed");
    std::printf("\nclient's resident memory: %.2f MB at the window's start (%d s connected), %.2f MB at its end "
                "(%d s): %+.2f MB\ngoal: within 1 MB — %s\n",
                rssStart, settle, rssEnd, settle + seconds, rssEnd - rssStart,
                std::abs(rssEnd - rssStart) <= 1.0 ? "met" : "missed");
    return 0;
}
