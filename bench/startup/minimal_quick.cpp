// The baseline of the start-up and idle benchmarks: the smallest Qt Quick
// program with a window of the client's size and one line of text. Prints
// "first-frame" when its first frame is on the screen, then idles until
// ended; with --tick a second small line counts the seconds, redrawn once a
// second, as the client's time connected is.
//
// Built as bench_floor_quick (BENCH_FLOOR), the same window also does, once
// its first frame is up, what the client's screens cannot do without:
//   --store          reads an entry of the protected store, as the login
//                    screen does when it is shown
//   --fetch URL CA   one HTTPS exchange with URL, trusting the certificates
//                    in the file CA, as every screen after a login has made
// and prints "services-done" when all of them have finished. Its peak memory
// is the floor that no screen of the client can go below.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#ifdef BENCH_FLOOR
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <qt6keychain/keychain.h>

#include <memory>
#endif

#include <cstdio>

#ifdef BENCH_FLOOR
namespace {

// Starts what the arguments ask for; prints "services-done" once all has
// finished. The store's answer may be that the entry is missing, as on a
// first start; an exchange that got no HTTP answer is said on standard error
// instead, and no "services-done" follows.
void startServices(const QStringList &arguments, QNetworkAccessManager &network)
{
    auto pending = std::make_shared<int>(0);
    const auto finished = [pending] {
        if (--*pending == 0) {
            std::printf("services-done\n");
            std::fflush(stdout);
        }
    };
    if (arguments.contains(QStringLiteral("--store"))) {
        ++*pending;
        auto *job = new QKeychain::ReadPasswordJob(QStringLiteral("bench_floor_quick"));
        job->setKey(QStringLiteral("remembered"));
        QObject::connect(job, &QKeychain::Job::finished, job, finished);
        job->start();
    }
    const qsizetype fetch = arguments.indexOf(QStringLiteral("--fetch"));
    if (fetch > 0 && fetch + 2 < arguments.size()) {
        ++*pending;
        QNetworkRequest request{QUrl(arguments[fetch + 1])};
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(arguments[fetch + 2]));
        request.setSslConfiguration(tls);
        QNetworkReply *reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, finished] {
            reply->deleteLater();
            if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
                std::fprintf(stderr, "bench_floor_quick: %s\n", qPrintable(reply->errorString()));
                return;
            }
            finished();
        });
    }
    if (*pending == 0) {
        ++*pending;
        finished();
    }
}

} // namespace
#endif

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    // The line that ticks is only there with --tick: the start-up baseline
    // stays the bare window.
    const bool ticking = app.arguments().contains(QStringLiteral("--tick"));
    engine.loadData(QByteArray(R"(
        import QtQuick
        Window {
            width: 340; height: 600; visible: true; color: "#0B1023"
            Text { anchors.centerIn: parent; text: "Brivane VPN"; color: "white" }
    )") + (ticking ? R"(
            property int seconds: 0
            Text {
                y: 150; anchors.horizontalCenter: parent.horizontalCenter
                font.pixelSize: 11; color: "#8A93B2"
                text: "00:" + String(Math.floor(seconds / 60)).padStart(2, "0") + ":" + String(seconds % 60).padStart(2, "0")
            }
            Timer { interval: 1000; repeat: true; running: true; onTriggered: seconds++ }
    )" : "") + "}\n");
    auto *window = engine.rootObjects().isEmpty() ? nullptr
                                                   : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
#ifdef BENCH_FLOOR
    QNetworkAccessManager network;
#endif
    bool reported = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
        if (reported)
            return;
        reported = true;
        std::printf("first-frame\n");
        std::fflush(stdout);
#ifdef BENCH_FLOOR
        startServices(app.arguments(), network);
#endif
    }, Qt::QueuedConnection);
    return app.exec();
}
