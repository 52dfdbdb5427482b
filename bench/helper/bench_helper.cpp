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

#include <cstdio>
#include <vector>

namespace {

struct Case {
    QString label;
    QString program;
    QStringList args;
    QProcessEnvironment env = {}; // empty: the block's environment
};

// Mean wall time in milliseconds from start to exit; negative when a run failed.
double meanRunMs(const Case &c, const QProcessEnvironment &env, int runs, int *failures)
{
    qint64 total = 0;
    *failures = 0;
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        process.setProcessEnvironment(c.env.isEmpty() ? env : c.env);
        QElapsedTimer timer;
        timer.start();
        process.start(c.program, c.args);
        const bool done = process.waitForFinished(60000);
        total += timer.nsecsElapsed();
        if (!done || process.exitStatus() != QProcess::NormalExit)
            ++*failures;
    }
    return total / 1e6 / runs;
}

void measure(const char *title, const std::vector<Case> &cases, const QProcessEnvironment &env, int runs)
{
    std::printf("%s\n", title);
    // Warm the page cache (and the wine server) before timing anything.
    for (const Case &c : cases) {
        int failures = 0;
        meanRunMs(c, env, 3, &failures);
    }
    double baseline = 0;
    for (const Case &c : cases) {
        int failures = 0;
        const double ms = meanRunMs(c, env, runs, &failures);
        if (baseline == 0)
            baseline = ms;
        std::printf("  %-52s %9.3f ms  %6.2fx%s\n", qPrintable(c.label), ms, ms / baseline,
                    failures ? qPrintable(QStringLiteral("  (%1 runs failed)").arg(failures)) : "");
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
    std::printf("helper run cost: mean of %d runs, QProcess start to exit; ratio to the first line of each block\n\n",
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
