// Engine figures, each against a baseline measured in the same run:
//  1. connect latency: start() with a core that is ready at once, against the
//     floor the start sequence itself sets (the 300 ms pause, one 200 ms
//     pause and its helper runs, each timed here);
//  2. the cost of one probe through the core, against one plain request to
//     the same origin without the core.
//
// Runs the real helper (Linux backend, desktop settings in a private key
// file) and the stand-in core. Needs ports 7890 and 9090 free.
// Usage: bench_engine [rounds]

#include "engine/mihomo_engine.h"
#include "util/winutil.h"

#include "bench_engine_setup.h"
#include "bench_support.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 10;

    // The real helper and the stand-in core, where the client looks for them.
    const bench::HelperAndCore setup("bench_engine");
    if (!setup.ready())
        return 1;

    bench::Origin origin;
    MihomoEngine::Options options;
    options.probeUrl = origin.url();
    const QString yaml = QStringLiteral("mixed-port: 7890\n");

    std::printf("Engine benchmark, %d rounds, median times\n\n", rounds);

    // The floor: pauses plus the helper runs a start makes (two kills, three
    // reads, three writes, one refresh, and starting the watchdog).
    std::vector<double> helperRuns;
    for (int i = 0; i < rounds * 3; ++i)
        helperRuns.push_back(bench::timeMs([] { runTask(WinUtil::getInetValue(QStringLiteral("ProxyServer"))); }));
    const double helperRun = bench::median(helperRuns);
    const double floor = 300 + 200 + 9 * helperRun;

    std::vector<double> starts, stops;
    MihomoEngine engine(options);
    for (int round = 0; round < rounds; ++round) {
        starts.push_back(bench::timeMs([&] { runTask(engine.start(yaml)); }));
        if (!engine.isRunning()) {
            std::fprintf(stderr, "bench_engine: the core did not start\n");
            return 1;
        }
        stops.push_back(bench::timeMs([&] { runTask(engine.stop()); }));
    }
    const double start = bench::median(starts);
    std::printf("1. Connect latency\n"
                "   one helper run:      %8.2f ms\n"
                "   floor (500 ms + 9 helper runs): %8.2f ms\n"
                "   start():             %8.2f ms   ratio to the floor: %5.3f\n"
                "   stop():              %8.2f ms\n",
                helperRun, floor, start, start / floor, bench::median(stops));

    // 2. One probe through the core against one direct request.
    runTask(engine.start(yaml));
    std::vector<double> probes, direct;
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    for (int round = 0; round < rounds * 5; ++round) {
        probes.push_back(bench::timeMs([&] {
            if (!runTask(engine.checkAlive()))
                std::fprintf(stderr, "bench_engine: a probe failed\n");
        }));
        direct.push_back(bench::timeMs([&] {
            auto get = [&]() -> QCoro::Task<> {
                QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(options.probeUrl)));
                co_await reply;
                reply->deleteLater();
            };
            runTask(get());
        }));
    }
    runTask(engine.stop());
    std::printf("\n2. One probe\n"
                "   checkAlive() through the core: %6.2f ms\n"
                "   direct request, no core:       %6.2f ms   ratio: %5.2f\n",
                bench::median(probes), bench::median(direct), bench::median(probes) / bench::median(direct));

    return 0;
}
