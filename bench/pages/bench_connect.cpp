// Connect latency of the round button, as a ratio to the engine's start
// alone measured in the same run:
//  - the button: MainPageState::toggle() on an idle main screen, timed until
//    connected() is true (and until connecting() is false, once the account
//    refresh that follows has ended). Its work is the configuration download
//    (ApiClient::ensureConfig against the local service, in this process)
//    and then Connection::start with the downloaded configuration;
//  - the baseline: MihomoEngine::start with the same configuration, alone.
// The rounds interleave the button, the download alone, Connection::start
// alone and the engine's start alone; each is taken down again (disconnect,
// stop) before the next. The breakdown also gives, inside the button's
// rounds, when the service saw the configuration request.
//
// Runs the real helper (Linux backend, desktop settings in a private key
// file) and the stand-in core that is ready at once. Needs ports 7890 and
// 9090 free, so run it in a network namespace of its own:
//     unshare -n bash -c 'ip link set lo up; build/bench/bench_connect [rounds]'
// Usage: bench_connect [rounds]   (default 10)

#include "api/api_client.h"
#include "api/service_answers.h"
#include "engine/connection.h"
#include "engine/mihomo_engine.h"
#include "pages/main_page.h"

#include "bench_engine_setup.h"
#include "bench_support.h"
#include "support/run_task.h"

#include "dev_service.h"
#include "local_ca.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace std::chrono_literals;

namespace {

const QString DemoEmail = QStringLiteral("demo@brivane.test");
const QString DemoPassword = QStringLiteral("brivane-demo");

// One press of the button, in milliseconds from the press.
struct Press {
    double configRequest = -1; // the service saw the configuration request
    double connected = -1;     // connected() became true
    double done = -1;          // connecting() became false
};

// Runs the event loop until `done` holds after a change of the connection;
// false after the limit.
template<typename F>
bool waitUntil(MainPageState &state, F done, std::chrono::milliseconds limit = 60s)
{
    if (done())
        return true;
    QEventLoop loop;
    QObject::connect(&state, &MainPageState::connectionChanged, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

std::optional<Press> pressButton(MainPageState &state, devservice::DevService &service)
{
    Press press;
    QElapsedTimer clock;
    const auto since = [&clock] { return clock.nsecsElapsed() / 1e6; };
    QObject context;
    QObject::connect(&service, &devservice::DevService::requestRecorded, &context, [&](int index) {
        if (press.configRequest < 0 && service.requests().at(index).path == "/api/v1/client/config")
            press.configRequest = since();
    });
    QObject::connect(&state, &MainPageState::connectionChanged, &context, [&] {
        if (press.connected < 0 && state.connected())
            press.connected = since();
        if (press.done < 0 && press.connected >= 0 && !state.connecting())
            press.done = since();
    });
    clock.start();
    state.toggle();
    if (!waitUntil(state, [&] { return press.done >= 0 || (!state.connecting() && !state.connected()); })
        || press.connected < 0) {
        std::fprintf(stderr, "bench_connect: the button did not connect: %s\n", qPrintable(state.error()));
        return std::nullopt;
    }
    return press;
}

bool disconnect(MainPageState &state, Connection &connection)
{
    state.toggle();
    if (!waitUntil(state, [&] { return !state.connected() && !state.connecting(); }))
        return false;
    // The stop has ended too: nothing of the engine is up any more.
    runTask(connection.stop());
    return !connection.up();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 10;

    const bench::HelperAndCore setup("bench_connect");
    if (!setup.ready())
        return 1;

    // The local service in this process, and a client signed in to it.
    devservice::LocalCa ca;
    devservice::DevService service(ca);
    if (!service.listen()) {
        std::fprintf(stderr, "bench_connect: the local service could not listen\n");
        return 1;
    }
    nlohmann::json me = devservice::DevService::demoMeData();
    me.erase("announcement");
    service.addAccount(DemoEmail, DemoPassword, QString(), me);
    service.setNodes(devservice::DevService::demoNodes());

    ApiClient::Options clientOptions;
    clientOptions.hosts = QStringList{service.hostPort(), service.hostPort(), service.hostPort()};
    clientOptions.attemptTimeout = 5s;
    clientOptions.extraCaCertificates = ca.caCertificates();
    clientOptions.route = NetworkRoute();
    clientOptions.preferencesFile = setup.filePath(QStringLiteral("prefs.ini"));
    ApiClient client(clientOptions);
    runTask(client.loadToken());
    runTask(client.login(DemoEmail, DemoPassword));

    bench::Origin origin;
    MihomoEngine::Options engineOptions;
    engineOptions.probeUrl = origin.url();
    Connection connection(engineOptions);

    MainPageState::Options stateOptions;
    // No periodic refresh or alive check comes round during a round.
    stateOptions.statusPeriod = 1h;
    stateOptions.alivePeriod = 1h;
    stateOptions.trialNoticeDuration = 1h;
    stateOptions.preferencesFile = clientOptions.preferencesFile;
    MainPageState state(client, connection, stateOptions);
    const QString region = state.region();

    // One unmeasured press first: it registers the device, which later
    // downloads skip. Its configuration is the baseline's.
    if (!pressButton(state, service) || !disconnect(state, connection))
        return 1;
    const QString yaml = answers::configYaml(runTask(client.ensureConfig(region)).cfg);
    MihomoEngine engine(engineOptions);

    std::vector<double> configRequests, connectedAt, doneAt, downloads, connectionStarts, engineStarts, engineStops;
    for (int round = 0; round < rounds; ++round) {
        const auto pressed = pressButton(state, service);
        if (!pressed || !disconnect(state, connection))
            return 1;
        configRequests.push_back(pressed->configRequest);
        connectedAt.push_back(pressed->connected);
        doneAt.push_back(pressed->done);

        downloads.push_back(bench::timeMs([&] { runTask(client.ensureConfig(region)); }));

        connectionStarts.push_back(bench::timeMs([&] {
            if (!runTask(connection.start(connection.begin(), yaml)))
                std::fprintf(stderr, "bench_connect: Connection::start was overtaken\n");
        }));
        runTask(connection.stop());

        engineStarts.push_back(bench::timeMs([&] { runTask(engine.start(yaml)); }));
        if (!engine.isRunning()) {
            std::fprintf(stderr, "bench_connect: the core did not start\n");
            return 1;
        }
        engineStops.push_back(bench::timeMs([&] { runTask(engine.stop()); }));
    }

    const double baseline = bench::median(engineStarts);
    const double connected = bench::median(connectedAt);
    const double done = bench::median(doneAt);
    const double download = bench::median(downloads);
    const double connectionStart = bench::median(connectionStarts);
    std::printf("Connect latency of the round button against MihomoEngine::start alone, %d rounds, medians\n"
                "(real helper, stand-in core, local service in this process)\n\n",
                rounds);
    std::printf("   MihomoEngine::start alone (baseline): %8.2f ms\n"
                "   MihomoEngine::stop alone:             %8.2f ms\n"
                "   button to connected() true:           %8.2f ms   ratio: %5.3f (goal: 1.05 at most)\n"
                "   button to connecting() false:         %8.2f ms   ratio: %5.3f\n\n",
                baseline, bench::median(engineStops), connected, connected / baseline, done, done / baseline);
    std::printf("Breakdown\n"
                "   inside a press: configuration request at the service: %8.2f ms\n"
                "   ensureConfig alone (the download):                    %8.2f ms\n"
                "   Connection::start alone:                              %8.2f ms   (engine start + %.2f ms)\n"
                "   download + Connection::start:                         %8.2f ms   (press to connected: %.2f ms)\n"
                "   account refresh after connected:                      %8.2f ms\n",
                bench::median(configRequests), download, connectionStart, connectionStart - baseline,
                download + connectionStart, connected, done - connected);

    return 0;
}
