#pragma once

#include <QQuickImageProvider>

// The tray icon for each state of the connection ("idle", "connecting",
// "connected"), drawn at the size asked for: the brand mark, a round badge
// in the brand gradient, with a status dot at its lower right in grey,
// amber or green.
class TrayIconProvider : public QQuickImageProvider
{
public:
    TrayIconProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    static QImage draw(const QString &state, int side);
};
