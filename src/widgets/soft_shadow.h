#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// The blurred shadow of a rounded rectangle, for a control to glow softly
// below it. The shape is the item's rectangle less `extent` on every side
// (place the item `extent` outside the control it belongs to), grown by
// `spread` and blurred as a box shadow with `blurRadius` is (a Gaussian of
// sigma = blurRadius * 0.57735 + 0.5). Drawn as one texture of the item's
// size, made when the shape, the colour or the size changes; no copy of it is
// kept beside the texture.
class SoftShadow : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed FINAL)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY changed FINAL)
    Q_PROPERTY(qreal blurRadius READ blurRadius WRITE setBlurRadius NOTIFY changed FINAL)
    Q_PROPERTY(qreal spread READ spread WRITE setSpread NOTIFY changed FINAL)
    Q_PROPERTY(qreal extent READ extent NOTIFY changed FINAL)

public:
    explicit SoftShadow(QQuickItem *parent = nullptr);

    QColor color() const { return _color; }
    void setColor(const QColor &color);
    qreal cornerRadius() const { return _cornerRadius; }
    void setCornerRadius(qreal radius);
    qreal blurRadius() const { return _blurRadius; }
    void setBlurRadius(qreal radius);
    qreal spread() const { return _spread; }
    void setSpread(qreal spread);
    qreal extent() const;

    // The shadow of a w x h rounded rectangle, as an image extent() larger on
    // every side. Public for tests.
    QImage render(QSize size) const;

signals:
    void changed();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private:
    void _invalidate();
    qreal _sigma() const;

    QColor _color{0, 0, 0, 128};
    qreal _cornerRadius = 0;
    qreal _blurRadius = 0;
    qreal _spread = 0;
    bool _textureDirty = true;
};
