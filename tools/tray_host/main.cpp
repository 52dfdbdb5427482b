// brivane-tray-host: the desktop's side of tray icons on the session bus, for
// tests and headless runs. It owns org.kde.StatusNotifierWatcher (with a
// host always present) and org.freedesktop.Notifications, and writes what
// happens to standard output, one line each:
//
//   ready                          the services are on the bus
//   item <service>                 a tray icon was registered
//   notify <summary>\t<body>       a desktop notification
//
// Commands on standard input, one per line, each answered by one line:
//
//   menu                 "menu <label>|<label>|..." of the newest icon's
//                        visible entries ("[label]" when disabled, "☑ label"
//                        or "☐ label" when checkable)
//   press <label>        presses that entry: "pressed <label>"
//
// Errors are answered "error <text>". It ends when standard input closes, or
// on SIGTERM or SIGINT.
#include "notification_server.h"
#include "status_notifier_watcher.h"
#include "tray_menu_client.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

void answer(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

void command(const QString &line, const StatusNotifierWatcher &watcher, const QDBusConnection &bus)
{
    const QList<StatusNotifierWatcher::Item> items = watcher.registered();
    if (items.isEmpty()) {
        answer(QStringLiteral("error no tray icon"));
        return;
    }
    const TrayMenuClient menu(bus, items.last().service, items.last().path);
    QString error;
    if (line == QLatin1String("menu")) {
        const QStringList labels = menu.labels(&error);
        answer(error.isEmpty() ? QStringLiteral("menu ") + labels.join(QLatin1Char('|')) : QStringLiteral("error ") + error);
    } else if (line.startsWith(QLatin1String("press "))) {
        const QString label = line.mid(6);
        answer(menu.press(label, &error) ? QStringLiteral("pressed ") + label : QStringLiteral("error ") + error);
    } else {
        answer(QStringLiteral("error unknown command"));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::signal(SIGTERM, [](int) { _exit(0); });
    std::signal(SIGINT, [](int) { _exit(0); });

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "brivane-tray-host: no session bus\n");
        return 1;
    }
    StatusNotifierWatcher watcher;
    NotificationServer notifications;
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                | QDBusConnection::ExportAllProperties)
        || !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "brivane-tray-host: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    answer(QStringLiteral("ready"));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        // Every line that has come, also those already in the stream's buffer.
        std::string line;
        do {
            if (!std::getline(std::cin, line)) {
                QCoreApplication::quit();
                return;
            }
            command(QString::fromStdString(line).trimmed(), watcher, bus);
        } while (std::cin.rdbuf()->in_avail() > 0);
    });
    return app.exec();
}
