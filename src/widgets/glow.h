#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// A soft round spot of light: a circle as large as the item's smaller side,
// filled with a radial gradient from color at the centre to the same colour
// at zero opacity at the rim. Drawn as one small gradient texture stretched
// over the circle's square, which a smooth gradient survives unharmed, in
// every scene-graph backend.
class Glow : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)

public:
    explicit Glow(QQuickItem *parent = nullptr);

    QColor color() const { return _color; }
    void setColor(const QColor &color);

    // The gradient as drawn, side x side pixels. Public for tests.
    static QImage render(const QColor &color, int side);

signals:
    void colorChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private:
    QColor _color{Qt::white};
    bool _textureDirty = true;
};
