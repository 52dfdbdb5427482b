// Start-up figures of the client, each as a ratio to a minimal Qt Quick
// window (bench_minimal_quick) measured in the same run, with the same
// scene-graph backend, under a private Xvfb display:
//   - time from process start to the first frame on the screen
//   - peak resident memory (VmHWM) after a second of idling
// once with OpenGL (Mesa llvmpipe) and once with QT_QUICK_BACKEND=software.
// The client runs with the helper beside it (the real watchdog when built,
// with a private GSettings key file), in private XDG folders.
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
#include <optional>

namespace {

bool copyExecutable(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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
    ~VirtualDisplay()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(3000))
                _process.kill();
        }
    }
    QString name() const { return _name; }

private:
    QProcess _process;
    QString _name;
};

struct Sample {
    double firstFrameMs = 0;
    double peakMb = 0;
};

std::optional<double> vmHwmMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return std::nullopt;
}

std::optional<Sample> measure(const QString &program, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    Sample sample;
    QByteArray output;
    while (!output.contains("first-frame\n")) {
        if (!process.waitForReadyRead(30000)) {
            std::fprintf(stderr, "bench_startup: %s showed no frame\n", qPrintable(program));
            process.kill();
            process.waitForFinished();
            return std::nullopt;
        }
        output += process.readAllStandardOutput();
    }
    sample.firstFrameMs = clock.nsecsElapsed() / 1e6;
    QThread::msleep(1000); // idle with the window up
    const auto peak = vmHwmMb(process.processId());
    process.kill();
    process.waitForFinished();
    if (!peak)
        return std::nullopt;
    sample.peakMb = *peak;
    return sample;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    const QString build = bench::buildDir();

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    QDir().mkpath(dir.filePath("bin"));
    QDir().mkdir(dir.filePath("runtime"));
    QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString client = dir.filePath("bin/brivane-vpn");
    const QString baseline = build + "/bench/bench_minimal_quick";
    const QString realHelper = build + "/bin/watchdog";
    const bool useRealHelper = QFileInfo(realHelper).isExecutable()
                               && qEnvironmentVariable("BENCH_STARTUP_HELPER") != QLatin1String("recording");
    if (!copyExecutable(build + "/bin/brivane-vpn", client)
        || !copyExecutable(useRealHelper ? realHelper : build + "/tests/recording-helper", dir.filePath("bin/watchdog"))
        || !QFileInfo(baseline).isExecutable()) {
        std::fprintf(stderr, "bench_startup: build brivane-vpn, bench_minimal_quick and the helper first (%s)\n",
                     qPrintable(build));
        return 1;
    }

    VirtualDisplay display;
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
    base.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    base.insert("GSETTINGS_BACKEND", "keyfile");
    base.insert("BRIVANE_DEV_EVENTS", "-");

    std::printf("Start-up of brivane-vpn against a minimal Qt Quick window, Xvfb %s, median of %d rounds\n",
                qPrintable(display.name()), rounds);
    std::printf("helper beside the client: %s\n\n", useRealHelper ? "watchdog (Linux backend)" : "recording helper");
    std::printf("%-9s %14s %14s %7s   %14s %14s %7s\n", "backend", "minimal ms", "client ms", "ratio",
                "minimal MB", "client MB", "ratio");

    int worst = 0;
    for (const char *backend : {"opengl", "software"}) {
        QProcessEnvironment env = base;
        if (QByteArray(backend) == "software")
            env.insert("QT_QUICK_BACKEND", "software");
        std::vector<double> minTime, minMem, cliTime, cliMem;
        // One unmeasured run of each first, for the file cache.
        measure(baseline, env);
        measure(client, env);
        for (int r = 0; r < rounds; ++r) {
            const auto m = measure(baseline, env);
            const auto c = measure(client, env);
            if (!m || !c)
                return 1;
            minTime.push_back(m->firstFrameMs);
            minMem.push_back(m->peakMb);
            cliTime.push_back(c->firstFrameMs);
            cliMem.push_back(c->peakMb);
        }
        const double mt = bench::median(minTime), ct = bench::median(cliTime), mm = bench::median(minMem), cm = bench::median(cliMem);
        std::printf("%-9s %14.1f %14.1f %7.2f   %14.1f %14.1f %7.2f\n", backend, mt, ct, ct / mt, mm, cm, cm / mm);
        if (ct / mt > 1.3 || cm / mm > 1.3)
            worst = 2;
    }
    std::printf("\ngoal: both ratios within 1.30 — %s\n", worst ? "missed" : "met");
    return 0;
}
