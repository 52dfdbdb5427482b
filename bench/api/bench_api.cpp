// API client figures, each against a baseline measured in the same run:
//  1. failover cost: time to a successful request when the first k hosts
//     refuse connections (k = 0, 4, 16), as a ratio to k = 0;
//  2. one request through ApiClient against curl doing the same request to
//     the same local service, as a ratio.
//
// Usage: bench_api [rounds]   (run from the build folder, or set BRIVANE_BUILD_DIR)

#include "api/api_client.h"

#include "bench_support.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Binding without a port number lets the system pick a free one; once the probe is closed nothing
// listens there, so connecting is refused at once instead of timing out. The port is not reserved
// afterwards, so the failover figures rely on no other program taking it during the run.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that atoi cannot read counts as 0 and so becomes 3 rounds.
    const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 30;

    QProcess service;
    service.start(bench::buildDir() + QStringLiteral("/bin/brivane-devservice"), {});
    // The banner has to arrive before readLine() below, as it is the only source of the port and
    // the certificate file.
    if (!service.waitForStarted() || !service.waitForReadyRead(20000)) {
        std::fprintf(stderr, "bench_api: brivane-devservice did not start\n");
        return 1;
    }
    // "brivane-devservice listening on localhost:<port> ca=<file>"
    const QString banner = QString::fromUtf8(service.readLine()).trimmed();
    // Fields count from 0, so field 3 of "brivane-devservice listening on localhost:4433
    // ca=/tmp/ca.pem" is "localhost:4433". The file name is everything after the first "ca=", so a
    // path with spaces stays whole.
    const QString hostPort = banner.section(QLatin1Char(' '), 3, 3);
    const QString caFile = banner.section(QStringLiteral("ca="), 1);

    QTemporaryDir dir;
    const quint16 refused = closedPort();
    auto options = [&](int refusing) {
        ApiClient::Options o;
        o.hosts.clear();
        for (int i = 1; i <= refusing; ++i)
            o.hosts.append(QStringLiteral("127.0.0.%1:%2").arg(i).arg(refused));
        o.hosts.append(hostPort);
        o.extraCaCertificates = QSslCertificate::fromPath(caFile);
        o.route = NetworkRoute();
        o.preferencesFile = dir.filePath(QStringLiteral("bench-%1.ini").arg(refusing));
        return o;
    };

    std::printf("API client benchmark, %d rounds, median times\n\n", rounds);

    // 1. Failover cost.
    std::printf("1. Failover: time to a successful request with the first k hosts refusing\n");
    double baseline = 0;
    // k = 0 has to come first: its median is the baseline that the later ratios divide by.
    for (int k : {0, 4, 16}) {
        std::vector<double> times;
        for (int round = 0; round < rounds; ++round) {
            // Each round starts without the preferences of the one before, so nothing an earlier
            // client saved there can shorten the search for a host.
            QFile::remove(dir.filePath(QStringLiteral("bench-%1.ini").arg(k)));
            ApiClient client(options(k));
            QElapsedTimer clock;
            clock.start();
            runTask(client.login(QStringLiteral("demo@brivane.test"), QStringLiteral("brivane-demo")));
            times.push_back(clock.nsecsElapsed() / 1e6);
            // The k hosts before the service refuse, so a client that tried them in order ends on
            // index k. With another index the time would not be that of k failovers.
            if (client.domainIndex() != k) {
                std::fprintf(stderr, "bench_api: expected host %d, got %d\n", k, client.domainIndex());
                return 1;
            }
        }
        const double m = bench::median(times);
        if (k == 0)
            baseline = m;
        // With a baseline of 10 ms and a median of 42 ms for k = 16, this prints a ratio of 4.20
        // and (42 - 10) / 16 = 2 ms per refused host. k = 0 prints 0 rather than dividing by zero.
        std::printf("   k = %2d: %8.2f ms   ratio to k = 0: %5.2f   per refused host: %6.2f ms\n", k, m,
                    m / baseline, k ? (m - baseline) / k : 0.0);
    }

    // 2. One request: ApiClient against curl.
    std::printf("\n2. One request (GET /api/v1/me, new TLS connection each time)\n");
    // One client serves all rounds here, and its login stays outside the clock.
    ApiClient client(options(0));
    runTask(client.login(QStringLiteral("demo@brivane.test"), QStringLiteral("brivane-demo")));
    std::vector<double> ours, curls;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        runTask(client.me());
        ours.push_back(clock.nsecsElapsed() / 1e6);

        QProcess curl;
        clock.restart();
        // --noproxy keeps proxy variables of the environment from rerouting the request, and -sS
        // drops the progress meter but keeps the error text printed below.
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("--cacert"), caFile,
                    QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                    QStringLiteral("https://") + hostPort + QStringLiteral("/api/v1/me")});
        curl.waitForFinished(20000);
        curls.push_back(clock.nsecsElapsed() / 1e6);
        // Without -f curl exits with 0 whatever the HTTP status, so another code means the
        // transfer itself failed, for example on the certificate.
        if (curl.exitCode() != 0) {
            std::fprintf(stderr, "bench_api: curl failed: %s\n", curl.readAllStandardError().constData());
            return 1;
        }
    }
    const double a = bench::median(ours), c = bench::median(curls);
    std::printf("   ApiClient: %8.2f ms   curl (process included): %8.2f ms   ratio ApiClient/curl: %5.2f\n", a, c, a / c);

    // The early returns above skip this and leave it to the destructor of QProcess, which kills a
    // service still running.
    service.terminate();
    service.waitForFinished(5000);
    return 0;
}
