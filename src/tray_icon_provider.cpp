/*
 * Paints the tray icon in code for whichever state name ends the image URL. requestImage() settles
 * the pixel size and draw(), usable without a provider, does the painting.
 */
#include "tray_icon_provider.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

TrayIconProvider::TrayIconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage TrayIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // The longer side decides, within 16 to 256: 22x40 gives 40, 512x512 gives 256. An invalid
    // size gives 64.
    const int side = requestedSize.isValid() ? std::clamp(std::max(requestedSize.width(), requestedSize.height()), 16, 256)
                                             : 64;
    QImage image = draw(id, side);
    if (size)
        *size = image.size();
    return image;
}

QImage TrayIconProvider::draw(const QString &state, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are on a 64-unit grid; at side 32 the 56-unit badge becomes 28 pixels
    // wide.
    painter.scale(side / 64.0, side / 64.0);

    QLinearGradient brand(4, 0, 60, 0);
    brand.setColorAt(0, QColor::fromRgba(0xFF6366F1));
    brand.setColorAt(1, QColor::fromRgba(0xFF22D3EE));
    painter.setPen(Qt::NoPen);
    painter.setBrush(brand);
    painter.drawEllipse(QRectF(4, 4, 56, 56));

    // A keyhole-like mark in white: the way through.
    painter.setBrush(Qt::white);
    QPainterPath mark;
    mark.addEllipse(QRectF(24, 16, 16, 16));
    mark.moveTo(27, 28);
    mark.lineTo(37, 28);
    mark.lineTo(39, 46);
    mark.lineTo(25, 46);
    mark.closeSubpath();
    painter.drawPath(mark.simplified());

    // Grey stands for "idle" and for unknown names alike.
    QColor dot = QColor::fromRgba(0xFF8B96BB);
    if (state == QLatin1String("connecting"))
        dot = QColor::fromRgba(0xFFFBBF24);
    else if (state == QLatin1String("connected"))
        dot = QColor::fromRgba(0xFF34D399);
    // The dark disc goes first, leaving a 4-unit rim that separates the dot from the badge.
    painter.setBrush(QColor::fromRgba(0xFF0B1023));
    painter.drawEllipse(QRectF(40, 40, 24, 24));
    painter.setBrush(dot);
    painter.drawEllipse(QRectF(44, 44, 16, 16));
    return image;
}
