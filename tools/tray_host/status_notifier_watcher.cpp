/*
 * Keeps tray icons as strings of bus name and optional object path, announces new ones on standard
 * output and the bus, and splits them again on request.
 */
#include "status_notifier_watcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <cstdio>

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString &service)
{
    // An icon names its service, or only its path on the caller's
    // connection.
    QString entry = service;
    // "/Icon" from caller ":1.7" becomes ":1.7/Icon"; message() is only valid during a D-Bus call.
    if (service.startsWith(QLatin1Char('/')))
        entry = message().service() + service;
    // Registering again neither moves nor repeats an entry.
    if (!_items.contains(entry)) {
        _items.append(entry);
        std::printf("item %s\n", qPrintable(entry));
        std::fflush(stdout);
        emit StatusNotifierItemRegistered(entry);
    }
}

void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString &)
{
}

QList<StatusNotifierWatcher::Item> StatusNotifierWatcher::registered() const
{
    QList<Item> items;
    for (const QString &entry : _items) {
        const qsizetype slash = entry.indexOf(QLatin1Char('/'));
        // A bus name alone gets the standard item path.
        if (slash < 0)
            items.append({entry, QStringLiteral("/StatusNotifierItem")});
        else
            items.append({entry.left(slash), entry.mid(slash)});
    }
    return items;
}
