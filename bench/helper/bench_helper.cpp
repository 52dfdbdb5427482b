// Cost of one run of the watchdog helper ("--reg get ProxyServer", the most
// frequent run of the client), started through QProcess as the client does, on
// Linux and under Wine with a persistent wine server. Every figure is printed
// next to a baseline started the same way in the same run:
//   Linux: /bin/true;  Wine: a do-nothing mingw program and `cmd /c exit`.
//
//   bench_helper [RUNS]      (default 100)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

struct Case {
    QString label;
    QString program;
    QStringList args;
    QProcessEnvironment env = {}; // empty: the block's environment
};

// Wall time in milliseconds of one run, start to exit; negative when it failed.
double runOnceMs(const Case &c, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(c.env.isEmpty() ? env : c.env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(c.program, c.args);
    const bool done = process.waitForFinished(60000);
    const double ms = timer.nsecsElapsed() / 1e6;
    return done && process.exitStatus() == QProcess::NormalExit ? ms : -1;
}

// The cases take turns run by run, so that load from elsewhere on the machine
// falls on all of them alike.
void measure(const char *title, const std::vector<Case> &cases, const QProcessEnvironment &env, int runs)
{
    std::printf("%s\n", title);
    for (const Case &c : cases) // warm the page cache (and the wine server)
        for (int i = 0; i < 3; ++i)
            runOnceMs(c, env);
    std::vector<std::vector<double>> times(cases.size());
    std::vector<int> failures(cases.size(), 0);
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const double ms = runOnceMs(cases[k], env);
            if (ms < 0)
                ++failures[k];
            else
                times[k].push_back(ms);
        }
    }
    double baseline = 0;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        std::vector<double> &t = times[k];
        if (t.empty()) {
            std::printf("  %-54s every run failed\n", qPrintable(cases[k].label));
            continue;
        }
        std::sort(t.begin(), t.end());
        const double mean = std::accumulate(t.begin(), t.end(), 0.0) / t.size();
        const double median = t[t.size() / 2];
        if (baseline == 0)
            baseline = mean;
        std::printf("  %-54s mean %8.2f ms  median %8.2f ms  %6.2fx%s\n", qPrintable(cases[k].label), mean,
                    median, mean / baseline,
                    failures[k] ? qPrintable(QStringLiteral("  (%1 runs failed)").arg(failures[k])) : "");
    }
}

bool runScript(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess script;
    script.setProcessEnvironment(env);
    script.setStandardOutputFile(QProcess::nullDevice());
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral(WINE_PREFIX_SCRIPT), args);
    return script.waitForFinished(300000) && script.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 100;
    std::printf("helper run cost: mean of %d runs, QProcess start to exit; ratio of means to the first line of each block\n\n",
                runs);

    // Linux: a private desktop settings store with one value in it.
    QTemporaryDir tmp;
    QProcessEnvironment linuxEnv = QProcessEnvironment::systemEnvironment();
    linuxEnv.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    linuxEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.filePath(QStringLiteral("config")));
    linuxEnv.insert(QStringLiteral("XDG_STATE_HOME"), tmp.filePath(QStringLiteral("state")));
    const QString helper = QStringLiteral(WATCHDOG_BIN);
    {
        QProcess set;
        set.setProcessEnvironment(linuxEnv);
        set.start(helper, {"--reg", "set", "ProxyServer", "127.0.0.1:7890"});
        set.waitForFinished();
    }
    // The key-file store (what the tests use) watches its file with inotify,
    // whose teardown at exit costs several milliseconds; the memory store shows
    // the helper without it.
    QProcessEnvironment memoryEnv = linuxEnv;
    memoryEnv.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    measure("Linux",
            {{"/bin/true", "/bin/true", {}},
             {"watchdog --reg get ProxyServer (key-file settings)", helper, {"--reg", "get", "ProxyServer"}},
             {"watchdog --reg get ProxyServer (memory settings)", helper, {"--reg", "get", "ProxyServer"}, memoryEnv},
             {"watchdog --refresh (no settings opened)", helper, {"--refresh"}}},
            linuxEnv, runs);

    // Wine: a prefix of the bench's own with a persistent server.
    const QString wine = qEnvironmentVariable("WINE64", QStringLiteral("/usr/lib/wine/wine64"));
    const QString exe = QStringLiteral(WATCHDOG_EXE);
    const QString noop = QStringLiteral(NOOP_EXE);
    if (!QFileInfo(wine).isExecutable() || !QFileInfo::exists(exe) || !QFileInfo::exists(noop)) {
        std::printf("\nWine: skipped (wine64 or win/watchdog.exe missing)\n");
        return 0;
    }
    QProcessEnvironment wineEnv = QProcessEnvironment::systemEnvironment();
    wineEnv.insert(QStringLiteral("WINEPREFIX"), QStringLiteral(BENCH_WINE_PREFIX));
    wineEnv.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    wineEnv.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d"));
    wineEnv.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    if (!runScript({QStringLiteral(BENCH_WINE_PREFIX)}, wineEnv)) {
        std::printf("\nWine: skipped (the Wine prefix could not be prepared)\n");
        return 1;
    }
    {
        QProcess set;
        set.setProcessEnvironment(wineEnv);
        set.start(wine, {exe, "--reg", "set", "ProxyServer", "127.0.0.1:7890"});
        set.waitForFinished(60000);
    }
    std::printf("\n");
    measure("Wine (wineserver -p running)",
            {{"wine64 noop.exe (mingw, static)", wine, {noop}},
             {"wine64 cmd /c exit", wine, {"cmd", "/c", "exit"}},
             {"wine64 watchdog.exe --reg get ProxyServer", wine, {exe, "--reg", "get", "ProxyServer"}},
             {"wine64 watchdog.exe --refresh (loads WinINet)", wine, {exe, "--refresh"}}},
            wineEnv, runs);
    runScript({QStringLiteral("--stop"), QStringLiteral(BENCH_WINE_PREFIX)}, wineEnv);
    return 0;
}
