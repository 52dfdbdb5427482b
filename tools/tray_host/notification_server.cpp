/*
 * Prints each notification as one escaped line, flushed at once so that a reader on a pipe need
 * not wait.
 */
#include "notification_server.h"

#include <cstdio>

namespace {
QString oneLine(QString text)
{
    // Backslashes are doubled first; otherwise the one written for a line break would be doubled
    // too.
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}
} // namespace

uint NotificationServer::Notify(const QString &, uint replacesId, const QString &, const QString &summary,
                                const QString &body, const QStringList &, const QVariantMap &, int)
{
    std::printf("notify %s\t%s\n", qPrintable(oneLine(summary)), qPrintable(oneLine(body)));
    std::fflush(stdout);
    // A replacement keeps its id; new ones count from 1, since 0 means nothing is replaced.
    return replacesId ? replacesId : ++_last;
}

QStringList NotificationServer::GetCapabilities()
{
    return {QStringLiteral("body")};
}

QString NotificationServer::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("Brivane");
    version = QStringLiteral("1.0");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("brivane-tray-host");
}

void NotificationServer::CloseNotification(uint id)
{
    // Reason 3 means closed by a call to CloseNotification.
    emit NotificationClosed(id, 3);
}
