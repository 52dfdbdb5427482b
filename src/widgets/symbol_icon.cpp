/*
 * Draws a named symbol from hard-coded coordinates on a 24-unit grid. The setters store a value,
 * request a repaint and emit the one shared signal. paint first maps the grid onto the largest
 * centred square of the item and sets a round-ended pen without a fill, then picks the branch for
 * the name. Branches that need solid areas switch pen and brush themselves.
 */
#include "widgets/symbol_icon.h"

#include <QPainter>
#include <QPainterPath>

SymbolIcon::SymbolIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(24, 24);
}

const QStringList &SymbolIcon::names()
{
    // Each name here has its branch in paint, compared by exact spelling. A new symbol needs both.
    static const QStringList list{
        QStringLiteral("minimize"), QStringLiteral("close"), QStringLiteral("login"),
        QStringLiteral("logout"), QStringLiteral("payment"), QStringLiteral("globe"),
        QStringLiteral("at"), QStringLiteral("lock"), QStringLiteral("dropdown"), QStringLiteral("arc"),
        QStringLiteral("check"), QStringLiteral("refresh"),
    };
    return list;
}

void SymbolIcon::setName(const QString &name)
{
    if (name == _name)
        return;
    _name = name;
    update();
    emit changed();
}

void SymbolIcon::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    update();
    emit changed();
}

void SymbolIcon::setStrokeWidth(qreal width)
{
    if (qFuzzyCompare(width, _strokeWidth))
        return;
    _strokeWidth = width;
    update();
    emit changed();
}

void SymbolIcon::paint(QPainter *painter)
{
    const qreal side = std::min(width(), height());
    if (side <= 0 || _name.isEmpty())
        return;
    // Item units per grid unit: a side of 48 gives 2.
    const qreal scale = side / 24.0;
    painter->setRenderHint(QPainter::Antialiasing);
    // Comes before the scaling, so the offset is in the item's own units: 48 x 24 shifts the grid
    // right by 12.
    painter->translate((width() - side) / 2, (height() - side) / 2);
    painter->scale(scale, scale);

    // The painter is already scaled, so a fixed width is divided by the scale: 3 at scale 2
    // becomes 1.5 grid units and is drawn 3 wide. Without a fixed width, 2 grid units grow with
    // the symbol.
    const qreal lineWidth = _strokeWidth > 0 ? _strokeWidth / scale : 2.0;
    QPen pen(_color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);

    if (_name == QLatin1String("minimize")) {
        painter->drawLine(QPointF(5, 12), QPointF(19, 12));
    } else if (_name == QLatin1String("check")) {
        QPainterPath tick;
        tick.moveTo(5, 12.5);
        tick.lineTo(10, 17.5);
        tick.lineTo(19, 7);
        painter->drawPath(tick);
    } else if (_name == QLatin1String("close")) {
        painter->drawLine(QPointF(6, 6), QPointF(18, 18));
        painter->drawLine(QPointF(18, 6), QPointF(6, 18));
    } else if (_name == QLatin1String("login")) {
        // A door frame open to the left, an arrow going in.
        QPainterPath frame;
        frame.moveTo(13, 4);
        frame.lineTo(18, 4);
        frame.quadTo(20, 4, 20, 6);
        frame.lineTo(20, 18);
        frame.quadTo(20, 20, 18, 20);
        frame.lineTo(13, 20);
        painter->drawPath(frame);
        painter->drawLine(QPointF(3, 12), QPointF(15, 12));
        painter->drawPolyline(QPolygonF{QPointF(11, 8), QPointF(15, 12), QPointF(11, 16)});
    } else if (_name == QLatin1String("logout")) {
        // A door frame open to the right, an arrow going out.
        QPainterPath frame;
        frame.moveTo(11, 4);
        frame.lineTo(6, 4);
        frame.quadTo(4, 4, 4, 6);
        frame.lineTo(4, 18);
        frame.quadTo(4, 20, 6, 20);
        frame.lineTo(11, 20);
        painter->drawPath(frame);
        painter->drawLine(QPointF(9, 12), QPointF(21, 12));
        painter->drawPolyline(QPolygonF{QPointF(17, 8), QPointF(21, 12), QPointF(17, 16)});
    } else if (_name == QLatin1String("payment")) {
        painter->drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        // The card's outline is stroked; the stripe and the small bar are filled without a pen, so
        // the line width does not thicken them.
        painter->setPen(Qt::NoPen);
        painter->setBrush(_color);
        painter->drawRect(QRectF(3, 8.5, 18, 3));
        painter->drawRect(QRectF(6, 14.5, 5, 1.6));
    } else if (_name == QLatin1String("globe")) {
        painter->drawEllipse(QPointF(12, 12), 9, 9);
        painter->drawEllipse(QPointF(12, 12), 4, 9);
        painter->drawLine(QPointF(3, 12), QPointF(21, 12));
        // The two parallels are thinner than the rest, 1.5 for a line of 2. At their height the
        // circle reaches 7.79 units to either side of the centre, so ends at 7.5 meet its stroke.
        pen.setWidthF(lineWidth * 0.75);
        painter->setPen(pen);
        painter->drawLine(QPointF(4.5, 7.5), QPointF(19.5, 7.5));
        painter->drawLine(QPointF(4.5, 16.5), QPointF(19.5, 16.5));
    } else if (_name == QLatin1String("at")) {
        // An inner ring, its stem on the right running into an outer ring
        // that goes round counter-clockwise and stops at the bottom right.
        painter->drawEllipse(QPointF(12, 12), 4, 4);
        QPainterPath ring;
        ring.moveTo(16, 8);
        ring.lineTo(16, 13.5);
        // Ends where the arc below begins: 5 degrees below three o'clock on a circle of radius 9
        // is (20.97, 12.78). Moving one without the other makes arcTo add a straight joining line.
        ring.cubicTo(16, 16.5, 20.8, 16.5, 20.97, 12.78);
        // Path arcs take whole degrees, counter-clockwise when positive: from -5 through 290 the
        // ring ends at 285, near (14.3, 20.7).
        ring.arcTo(QRectF(3, 3, 18, 18), -5, 290);
        painter->drawPath(ring);
    } else if (_name == QLatin1String("lock")) {
        // drawArc counts in sixteenths of a degree. This upper half of the oval ends at y 8.5,
        // where the two straight legs take over.
        painter->drawArc(QRectF(8, 3.5, 8, 10), 0, 180 * 16);
        painter->drawLine(QPointF(8, 8.5), QPointF(8, 10.5));
        painter->drawLine(QPointF(16, 8.5), QPointF(16, 10.5));
        painter->setPen(Qt::NoPen);
        painter->setBrush(_color);
        // The body starts at y 10 and the legs reach 10.5, so the filled body overlaps their ends
        // and leaves no gap.
        painter->drawRoundedRect(QRectF(5, 10, 14, 11), 2, 2);
    } else if (_name == QLatin1String("dropdown")) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(_color);
        painter->drawPolygon(QPolygonF{QPointF(7, 10), QPointF(17, 10), QPointF(12, 15)});
    } else if (_name == QLatin1String("refresh")) {
        // Most of a circle, an arrow head at its open end.
        painter->drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 300 * 16);
        painter->drawPolyline(QPolygonF{QPointF(14.5, 3.2), QPointF(16.2, 6.3), QPointF(12.8, 7.6)});
    } else if (_name == QLatin1String("arc")) {
        // Half the line width keeps the stroke inside the grid: a line of 2 gives a rectangle from
        // 1 to 23. The negative sweep runs clockwise from twelve to nine o'clock.
        const qreal inset = lineWidth / 2;
        painter->drawArc(QRectF(inset, inset, 24 - 2 * inset, 24 - 2 * inset), 90 * 16, -270 * 16);
    }
}
