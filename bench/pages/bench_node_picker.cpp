// The node picker opened on a long list against a short one: the time from
// the tap on the node chip to the sheet's first complete frame, and the
// program's memory with the sheet open. Each round runs in a fresh process
// of its own (this program with --child), alternating between the lists;
// the figures are the medians, and the long list's as a ratio to the short
// one's of the same run.
//
//   bench_node_picker [rounds] [long list] [short list]   (5, 2000, 10)
//
// Renders offscreen with Qt Quick's software renderer, against the local
// service in the same process.
#include "bench_support.h"

#include "api/api_client.h"
#include "pages/main_page.h"

#include "engine/connection.h"
#include "support/run_task.h"
#include "window_channel.h"

#include "dev_service.h"
#include "local_ca.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(BrivanePlugin)

namespace {

// Resident memory of this process, in kilobytes.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Waits, processing events, until `done` or the limit.
template<typename F>
bool waitFor(F done, int limitMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// One round: the main screen with `count` nodes loaded, a tap on the chip.
// Prints the milliseconds to the first frame with the sheet and its rows,
// and the resident kilobytes once it has slid fully open.
int child(int count)
{
    QTemporaryDir dir;
    devservice::LocalCa ca;
    devservice::DevService service(ca);
    if (!service.listen())
        return 1;
    nlohmann::json me = devservice::DevService::demoMeData();
    me.erase("announcement");
    service.addAccount(QStringLiteral("demo@brivane.test"), QStringLiteral("brivane-demo"), QString(), me);
    service.setNodes(devservice::DevService::manyNodes(count));

    ApiClient::Options options;
    options.hosts = QStringList{service.hostPort(), service.hostPort(), service.hostPort()};
    options.extraCaCertificates = ca.caCertificates();
    options.route = NetworkRoute();
    options.preferencesFile = dir.filePath(QStringLiteral("prefs.ini"));
    ApiClient client(options);
    runTask(client.login(QStringLiteral("demo@brivane.test"), QStringLiteral("brivane-demo")));

    MainPageState::Options stateOptions;
    stateOptions.preferencesFile = options.preferencesFile;
    Connection connection{MihomoEngine::Options{}};
    MainPageState state(client, connection, stateOptions);
    WindowChannel channel;

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Brivane
        Window {
            id: window
            required property MainPageState pageState
            required property WindowChannel channel
            width: 340
            height: 600
            visible: true
            MainPage { anchors.fill: parent; pageState: window.pageState; channel: window.channel }
        }
    )", QUrl(QStringLiteral("qrc:/bench_node_picker.qml")));
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{"pageState", QVariant::fromValue(&state)}, {"channel", QVariant::fromValue(&channel)}}));
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; });
    if (!waitFor([&] { return state.nodeRows()->count() == count && state.plan() != QStringLiteral("—"); })
        || !waitFor([&] { return frames > 0; }))
        return 1;
    QTest::qWait(300);

    QQuickItem *chip = window->findChild<QQuickItem *>(QStringLiteral("nodeChip"));
    const QPoint at = chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2)).toPoint();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
    // The first frame drawn once the sheet is there with its rows.
    QQuickItem *list = nullptr;
    bool ready = false;
    double ms = -1;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (ready && ms < 0)
            ms = clock.nsecsElapsed() / 1e6;
    });
    QObject::connect(window, &QQuickWindow::afterAnimating, window, [&] {
        list = list ? list : window->findChild<QQuickItem *>(QStringLiteral("nodeList"));
        ready = ready || (list && list->isVisible() && list->property("count").toInt() == count);
    });
    if (!waitFor([&] { return ms >= 0; }))
        return 1;
    QObject *sheet = window->findChild<QObject *>(QStringLiteral("nodePicker"));
    if (!waitFor([&] { return sheet->property("position").toReal() >= 1.0; }))
        return 1;
    QTest::qWait(200);
    std::printf("%.3f %ld\n", ms, residentKb());
    return 0;
}

struct Figures {
    std::vector<double> ms;
    std::vector<double> kb;
};

bool runChild(int count, Figures &into)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), QString::number(count)});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return false;
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 2)
        return false;
    into.ms.push_back(fields[0].toDouble());
    into.kb.push_back(fields[1].toDouble());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--child") {
        QGuiApplication app(argc, argv);
        return child(QByteArray(argv[2]).toInt());
    }
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 5;
    const int longList = argc > 2 ? QByteArray(argv[2]).toInt() : 2000;
    const int shortList = argc > 3 ? QByteArray(argv[3]).toInt() : 10;

    Figures shortFigures;
    Figures longFigures;
    for (int round = 0; round < rounds; ++round) {
        if (!runChild(shortList, shortFigures) || !runChild(longList, longFigures)) {
            std::fprintf(stderr, "bench_node_picker: a round failed\n");
            return 1;
        }
    }
    const double shortMs = bench::median(shortFigures.ms);
    const double longMs = bench::median(longFigures.ms);
    const double shortMb = bench::median(shortFigures.kb) / 1024;
    const double longMb = bench::median(longFigures.kb) / 1024;
    std::printf("node picker, %d rounds, medians (goal: each ratio within 1.5)\n", rounds);
    std::printf("  tap to first complete frame: %d nodes %.1f ms, %d nodes %.1f ms, ratio %.2f\n", shortList,
                shortMs, longList, longMs, longMs / shortMs);
    std::printf("  memory with the sheet open:  %d nodes %.1f MB, %d nodes %.1f MB, ratio %.2f\n", shortList,
                shortMb, longList, longMb, longMb / shortMb);
    return 0;
}
