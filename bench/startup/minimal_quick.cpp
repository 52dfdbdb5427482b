// The baseline of the start-up and idle benchmarks: the smallest Qt Quick
// program with a window of the client's size and one line of text. Prints
// "first-frame" when its first frame is on the screen, then idles until
// ended; with --tick a second small line counts the seconds, redrawn once a
// second, as the client's time connected is.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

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
    bool reported = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&reported] {
        if (reported)
            return;
        reported = true;
        std::printf("first-frame\n");
        std::fflush(stdout);
    }, Qt::QueuedConnection);
    return app.exec();
}
