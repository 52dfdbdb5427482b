// The baseline of the start-up benchmark: the smallest Qt Quick program with
// a window of the client's size and one line of text. Prints "first-frame"
// when its first frame is on the screen, then idles until ended.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        Window {
            width: 340; height: 600; visible: true; color: "#0B1023"
            Text { anchors.centerIn: parent; text: "Brivane VPN"; color: "white" }
        }
    )");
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
