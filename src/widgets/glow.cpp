/*
 * Shows a radial gradient as a scene-graph image node whose texture is rendered once and then
 * stretched. A new colour marks the texture dirty and the next updatePaintNode rebuilds it, while
 * a new size only moves the node's rectangle.
 */
#include "widgets/glow.h"

#include <QPainter>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QSGImageNode>

namespace {
// Enough for a soft gradient on any glow of the screens.
constexpr int TextureSide = 128;
} // namespace

Glow::Glow(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void Glow::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    _textureDirty = true;
    update();
    emit colorChanged();
}

QImage Glow::render(const QColor &color, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const qreal radius = side / 2.0;
    // The rim keeps the colour's red, green and blue, so only opacity falls along the radius.
    QColor rim = color;
    rim.setAlphaF(0);
    QRadialGradient gradient(QPointF(radius, radius), radius);
    gradient.setColorAt(0, color);
    gradient.setColorAt(1, rim);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QPointF(radius, radius), radius, radius);
    return image;
}

QSGNode *Glow::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    const qreal side = std::min(width(), height());
    // With no area or no window there is nothing to show. The texture goes with the node, so the
    // flag makes the next node get a new one.
    if (side <= 0 || !window()) {
        delete old;
        _textureDirty = true;
        return nullptr;
    }
    auto *node = static_cast<QSGImageNode *>(old);
    if (!node) {
        node = window()->createImageNode();
        // The node frees its texture, so nothing here has to delete it.
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        _textureDirty = true;
    }
    if (_textureDirty) {
        node->setTexture(window()->createTextureFromImage(render(_color, TextureSide),
                                                          QQuickWindow::TextureHasAlphaChannel));
        _textureDirty = false;
    }
    // Centres the square: an item of 40 x 20 gives side 20 at x 10, y 0.
    node->setRect(QRectF((width() - side) / 2, (height() - side) / 2, side, side));
    return node;
}
