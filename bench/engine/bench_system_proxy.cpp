// The cost of switching the system proxy on and back (_enableSystemProxy then
// _restoreSystemProxy: twelve helper runs), against twelve single helper runs
// measured in the same run, with the Linux helper and with the Windows helper
// under Wine.
//
// Usage: bench_system_proxy [rounds]
// (internally: bench_system_proxy --backend linux|wine ROUNDS)

#include "engine/mihomo_engine.h"
#include "util/winutil.h"

#include "bench_support.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

// Access is granted to a class of this name in the global namespace, so it can be neither renamed
// nor moved into the unnamed namespace below.
class MihomoEngineTest // the engine lets its tests, and this benchmark, call its private steps
{
public:
    static QCoro::Task<> enable(MihomoEngine &engine) { return engine._enableSystemProxy(); }
    static QCoro::Task<> restore(MihomoEngine &engine) { return engine._restoreSystemProxy(); }
};

namespace {

// Measures one backend in the current process, whose environment it changes for good. Any name but
// "linux" takes the Wine branch; a result of 1 makes the parent print "not measured".
int measure(const QString &backend, int rounds)
{
    QTemporaryDir dir;
    // Set before any helper runs, because helpers inherit this environment. The key-file store
    // lives under XDG_CONFIG_HOME, so the Linux helper changes settings in the temporary folder
    // and not those of the desktop.
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    qputenv("XDG_STATE_HOME", dir.filePath("state").toUtf8());
    qputenv("GSETTINGS_BACKEND", "keyfile");

    const QString build = QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath();
    const QString beside = QCoreApplication::applicationDirPath() + "/watchdog";
    // QFile::copy does not overwrite, so a helper left by an earlier run has to go first.
    QFile::remove(beside);
    if (backend == QLatin1String("linux")) {
        QFile::copy(build + "/bin/watchdog", beside);
    } else {
        // A wrapper that hands every argument on to the Windows build under Wine.
        QFile wrapper(beside);
        if (!QFile::exists(build + "/win/watchdog.exe") || !wrapper.open(QIODevice::WriteOnly))
            return 1;
        // exec replaces the shell, so the caller waits for Wine directly, and the quoted "$@"
        // keeps arguments with spaces in one piece.
        wrapper.write(QStringLiteral("#!/bin/sh\nexec /usr/lib/wine/wine64 '%1/win/watchdog.exe' \"$@\"\n").arg(build).toUtf8());
        wrapper.close();
        // A newly written file is not executable, and the helper is started as a program.
        wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    std::vector<double> single, switchOnAndBack;
    MihomoEngine engine(MihomoEngine::Options{});
    // Single runs and switches alternate, so load from elsewhere on the machine falls on both
    // figures.
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        runTask([]() -> QCoro::Task<> { co_await WinUtil::getInetValue(QStringLiteral("ProxyServer")); }());
        single.push_back(clock.nsecsElapsed() / 1e6);

        clock.restart();
        // Both steps share one clock, and the restore ends each round with the proxy switched back
        // before the next enable.
        runTask(MihomoEngineTest::enable(engine));
        runTask(MihomoEngineTest::restore(engine));
        switchOnAndBack.push_back(clock.nsecsElapsed() / 1e6);
    }
    QFile::remove(beside);
    const double one = bench::median(single), both = bench::median(switchOnAndBack);
    // With 5 ms for one run and 66 ms for the pair the ratio is 66 / 60 = 1.10; near 1 means the
    // switch costs little beyond its helper runs.
    std::printf("   %-5s one helper run: %7.2f ms   enable + restore: %8.2f ms   ratio to 12 runs: %5.2f\n",
                qPrintable(backend), one, both, both / (12 * one));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The form the parent uses for its children. The rounds are taken as given, since the parent
    // has already raised them to at least 3.
    if (args.size() == 4 && args[1] == QLatin1String("--backend"))
        return measure(args[2], args[3].toInt());

    const int rounds = args.size() > 1 ? std::max(3, args[1].toInt()) : 10;
    std::printf("System proxy switch benchmark, %d rounds, median times\n", rounds);
    // The children write straight to the same output, so a heading still in this process's buffer
    // would appear after their figures.
    std::fflush(stdout);

    const QString build = QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath();
    const QString prefix = build + "/wine-prefix";
    QProcess::execute(QCoreApplication::applicationDirPath() + "/../../scripts/wine-prefix", {prefix});
    // Set here so that the child, the wrapper and Wine all inherit them.
    qputenv("WINEPREFIX", prefix.toUtf8());
    qputenv("WINEDEBUG", "-all");
    qputenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d");
    qputenv("LANG", "C.UTF-8");

    // The backends run one after the other because both put their helper at the same path beside
    // this program.
    for (const char *backend : {"linux", "wine"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--backend"), QString::fromLatin1(backend), QString::number(rounds)});
        child.waitForFinished(-1);
        if (child.exitCode() != 0)
            std::printf("   %-5s not measured (helper not built)\n", backend);
    }
    // Comes after both children, as the Wine rounds use this prefix.
    QProcess::execute(QCoreApplication::applicationDirPath() + "/../../scripts/wine-prefix", {"--stop", prefix});
    return 0;
}
