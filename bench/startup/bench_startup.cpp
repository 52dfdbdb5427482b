// Start-up figures of the client, each as a ratio to a minimal Qt Quick
// window (bench_minimal_quick) measured in the same run, with the same
// scene-graph backend, under a private Xvfb display:
//   - time from process start to the first frame on the screen
//   - peak resident memory (VmHWM) after a second of idling
// once with OpenGL (Mesa llvmpipe) and once with QT_QUICK_BACKEND=software;
// then the client's peak memory later on, against the same baseline:
//   - the main screen, 3 s after a login to the local service
//   - the node picker open on 2,000 nodes, 3 s after it opened
// and against the floor below which no screen can go, the same window doing
// what the screen cannot do without (bench_floor_quick): a read of the
// protected store for the login screen, and that and an HTTPS exchange with
// the local service for the screens after a login.
// The client runs with the helper beside it (the real watchdog when built,
// with a private GSettings key file), in private XDG folders. Both programs
// find what a desktop session gives them: a session bus of their own, the
// runtime folder in memory (as /run/user/<uid> is) and an end by SIGTERM,
// which leaves no stale instance lock to the next round.
//
// Usage: bench_startup [rounds]   (from the build folder, or set BRIVANE_BUILD_DIR)
//        BENCH_STARTUP_HELPER=recording   uses the recording helper instead
//        of the real one, to tell the client's own share from the helper's

#include "bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace {

bool copyExecutable(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}


void end(QProcess &process)
{
    bench::end(process, 10000);
}

struct Sample {
    double firstFrameMs = 0;
    double peakMb = 0;
};

// A screen's floor and the client's peak memory on that screen.
struct Floor {
    const char *screen;
    const char *what;
    double floorMb;
    double clientMb;
};

// Starts the program and waits for `event` on its standard output, then
// `settleMs` more; the time to the event and the peak memory then.
std::optional<Sample> measure(const QString &program, const QProcessEnvironment &env,
                              const QByteArray &event = "first-frame", int settleMs = 1000,
                              const QStringList &arguments = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    Sample sample;
    QByteArray output;
    while (!output.contains(event + '\n')) {
        if (!process.waitForReadyRead(30000)) {
            std::fprintf(stderr, "bench_startup: %s reported no %s\n", qPrintable(program), event.constData());
            end(process);
            return std::nullopt;
        }
        output += process.readAllStandardOutput();
    }
    sample.firstFrameMs = clock.nsecsElapsed() / 1e6;
    QThread::msleep(settleMs); // idle with the screen up
    const auto peak = bench::statusMb(process.processId(), "VmHWM");
    end(process);
    if (!peak)
        return std::nullopt;
    sample.peakMb = *peak;
    return sample;
}

// The local service in a process of its own; "HOST:PORT" and the CA file.
struct LocalService {
    QProcess process;
    QString hostPort;
    QString caFile;

    bool start(const QString &program, const QStringList &arguments)
    {
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        while (!process.canReadLine() && process.waitForReadyRead(30000)) {
        }
        // "brivane-devservice listening on HOST:PORT ca=FILE"
        const QList<QByteArray> said = process.readLine().trimmed().split(' ');
        if (said.size() < 5)
            return false;
        hostPort = QString::fromUtf8(said[3]);
        caFile = QString::fromUtf8(said[4].mid(3));
        return true;
    }
    ~LocalService() { end(process); }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    const QString build = bench::buildDir();

    QTemporaryDir dir;
    // The runtime folder in memory, as a desktop session has it.
    QTemporaryDir runtime(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                              ? QStringLiteral("/dev/shm/bench_startup-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/bench_startup-XXXXXX"));
    if (!dir.isValid() || !runtime.isValid())
        return 1;
    QDir().mkpath(dir.filePath("bin"));
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString client = dir.filePath("bin/brivane-vpn");
    const QString baseline = build + "/bench/bench_minimal_quick";
    const QString floorWindow = build + "/bench/bench_floor_quick";
    const QString service = build + "/bin/brivane-devservice";
    const QString realHelper = build + "/bin/watchdog";
    const bool useRealHelper = QFileInfo(realHelper).isExecutable()
                               && qEnvironmentVariable("BENCH_STARTUP_HELPER") != QLatin1String("recording");
    if (!copyExecutable(build + "/bin/brivane-vpn", client)
        || !copyExecutable(useRealHelper ? realHelper : build + "/tests/recording-helper", dir.filePath("bin/watchdog"))
        || !QFileInfo(baseline).isExecutable() || !QFileInfo(floorWindow).isExecutable()
        || !QFileInfo(service).isExecutable()) {
        std::fprintf(stderr, "bench_startup: build brivane-vpn, bench_minimal_quick, bench_floor_quick, "
                             "brivane-devservice and the helper first (%s)\n", qPrintable(build));
        return 1;
    }

    bench::VirtualDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "bench_startup: could not start Xvfb\n");
        return 1;
    }
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert("DISPLAY", display.name());
    base.insert("QT_QPA_PLATFORM", "xcb");
    base.remove("WAYLAND_DISPLAY");
    base.remove("QT_QUICK_BACKEND");
    base.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    base.insert("XDG_DATA_HOME", dir.filePath("data"));
    base.insert("XDG_STATE_HOME", dir.filePath("state"));
    base.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    base.insert("XDG_RUNTIME_DIR", runtime.path());
    base.insert("GSETTINGS_BACKEND", "keyfile");
    base.insert("BRIVANE_DEV_EVENTS", "-");
    bench::SessionBus bus;
    if (!bus.start(base)) {
        std::fprintf(stderr, "bench_startup: could not start a session bus (dbus-daemon)\n");
        return 1;
    }
    base.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());

    std::printf("Start-up of brivane-vpn against a minimal Qt Quick window, Xvfb %s, median of %d rounds\n",
                qPrintable(display.name()), rounds);
    std::printf("helper beside the client: %s\n\n", useRealHelper ? "watchdog (Linux backend)" : "recording helper");
    std::printf("%-9s %14s %14s %7s   %14s %14s %7s\n", "backend", "minimal ms", "client ms", "ratio",
                "minimal MB", "client MB", "ratio");

    const char *backends[] = {"opengl", "software"};
    const auto onBackend = [](QProcessEnvironment env, const char *backend) {
        if (QByteArray(backend) == "software")
            env.insert("QT_QUICK_BACKEND", "software");
        return env;
    };
    std::map<QByteArray, double> baselineMb;
    // Per backend: the floor's peak memory and the client's, for each screen.
    std::map<QByteArray, std::vector<Floor>> floors;
    bool met = true;
    for (const char *backend : backends) {
        const QProcessEnvironment env = onBackend(base, backend);
        const QStringList storeRead = {QStringLiteral("--store")};
        std::vector<double> minTime, minMem, cliTime, cliMem, floorMem;
        // One unmeasured run of each first, for the file cache.
        measure(baseline, env);
        measure(client, env);
        measure(floorWindow, env, "services-done", 0, storeRead);
        for (int r = 0; r < rounds; ++r) {
            const auto m = measure(baseline, env);
            const auto c = measure(client, env);
            const auto f = measure(floorWindow, env, "services-done", 1000, storeRead);
            if (!m || !c || !f)
                return 1;
            floorMem.push_back(f->peakMb);
            minTime.push_back(m->firstFrameMs);
            minMem.push_back(m->peakMb);
            cliTime.push_back(c->firstFrameMs);
            cliMem.push_back(c->peakMb);
        }
        const double mt = bench::median(minTime), ct = bench::median(cliTime), mm = bench::median(minMem), cm = bench::median(cliMem);
        baselineMb[backend] = mm;
        floors[backend].push_back({"login screen", "store read", bench::median(floorMem), cm});
        std::printf("%-9s %14.1f %14.1f %7.2f   %14.1f %14.1f %7.2f\n", backend, mt, ct, ct / mt, mm, cm, cm / mm);
        met = met && ct / mt <= 1.15 && cm / mm <= 1.15;
    }
    std::printf("goal: every ratio within 1.15 — %s\n", met ? "met" : "missed");

    // Later screens: the local service, one with its demo list, one with a
    // long list; the client signs in through its development hook.
    LocalService demo, longList;
    if (!demo.start(service, {QStringLiteral("--no-announcement")})
        || !longList.start(service, {QStringLiteral("--no-announcement"), QStringLiteral("--nodes"),
                                     QStringLiteral("2000")})) {
        std::fprintf(stderr, "bench_startup: the local service did not start\n");
        return 1;
    }
    const auto signedIn = [&base](const LocalService &at) {
        QProcessEnvironment env = base;
        env.insert("BRIVANE_API_HOSTS", QStringList(3, at.hostPort).join(QLatin1Char(',')));
        env.insert("BRIVANE_API_CA", at.caFile);
        env.insert("BRIVANE_DEV_LOGIN", "demo@brivane.test:brivane-demo");
        return env;
    };
    std::printf("\nPeak memory of later screens against the minimal window's, median of %d rounds\n\n", rounds);
    std::printf("%-9s %-34s %14s %7s\n", "backend", "screen", "client MB", "ratio");
    bool laterMet = true;
    for (const char *backend : backends) {
        const QProcessEnvironment main = onBackend(signedIn(demo), backend);
        QProcessEnvironment picker = onBackend(signedIn(longList), backend);
        picker.insert("BRIVANE_DEV_NODE_PICKER", "1");
        const QProcessEnvironment floorEnv = onBackend(base, backend);
        const QStringList signedInFloor = {QStringLiteral("--store"), QStringLiteral("--fetch"),
                                           QStringLiteral("https://%1/").arg(demo.hostPort), demo.caFile};
        std::vector<double> mainMem, pickerMem, floorMem;
        for (int r = 0; r < rounds; ++r) {
            const auto m = measure(client, main, "main-screen", 3000);
            const auto p = measure(client, picker, "node-picker", 3000);
            const auto f = measure(floorWindow, floorEnv, "services-done", 3000, signedInFloor);
            if (!m || !p || !f)
                return 1;
            mainMem.push_back(m->peakMb);
            pickerMem.push_back(p->peakMb);
            floorMem.push_back(f->peakMb);
        }
        const double mm = bench::median(mainMem), pm = bench::median(pickerMem), b = baselineMb[backend];
        const double fm = bench::median(floorMem);
        floors[backend].push_back({"main screen", "store read, one HTTPS exchange", fm, mm});
        floors[backend].push_back({"node picker", "store read, one HTTPS exchange", fm, pm});
        std::printf("%-9s %-34s %14.1f %7.2f\n", backend, "main screen after a login", mm, mm / b);
        std::printf("%-9s %-34s %14.1f %7.2f\n", backend, "node picker open, 2,000 nodes", pm, pm / b);
        laterMet = laterMet && mm / b <= 1.3 && pm / b <= 1.3;
    }
    std::printf("goal: every ratio within 1.30 — %s\n", laterMet ? "met" : "missed");

    std::printf("\nThe floor of each screen: the minimal window doing what the screen cannot do without "
                "(bench_floor_quick),\npeak memory, median of %d rounds\n\n", rounds);
    std::printf("%-9s %-13s %-31s %9s %11s %13s\n", "backend", "screen", "floor", "floor MB", "/ minimal",
                "client/floor");
    for (const char *backend : backends) {
        for (const Floor &f : floors[backend])
            std::printf("%-9s %-13s %-31s %9.1f %11.2f %13.2f\n", backend, f.screen, f.what, f.floorMb,
                        f.floorMb / baselineMb[backend], f.clientMb / f.floorMb);
    }
    return 0;
}
