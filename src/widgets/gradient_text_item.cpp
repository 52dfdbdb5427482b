#include "widgets/gradient_text_item.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>

GradientTextItem::GradientTextItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , _font(QGuiApplication::font())
{
    // In pixels, like every font of the screens: QML sets pixelSize on it.
    if (_font.pixelSize() <= 0)
        _font.setPixelSize(QFontInfo(_font).pixelSize());
    setAntialiasing(true);
}

void GradientTextItem::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    _relayout();
}

void GradientTextItem::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    _relayout();
    emit textChanged();
}

void GradientTextItem::setFont(const QFont &font)
{
    if (font == _font)
        return;
    _font = font;
    _relayout();
    emit fontChanged();
}

void GradientTextItem::setStartColor(const QColor &color)
{
    if (color == _start)
        return;
    _start = color;
    update();
    emit colorsChanged();
}

void GradientTextItem::setEndColor(const QColor &color)
{
    if (color == _end)
        return;
    _end = color;
    update();
    emit colorsChanged();
}

void GradientTextItem::_relayout()
{
    // QML sets the text and each part of the font one by one as it makes the
    // item: it is measured once they are all there, with the one font it
    // draws in, rather than once for every font on the way.
    if (!isComponentComplete())
        return;
    const QFontMetricsF metrics(_font);
    _textWidth = metrics.horizontalAdvance(_text);
    setImplicitSize(std::ceil(_textWidth), std::ceil(metrics.height()));
    update();
    emit layoutChanged();
}

void GradientTextItem::paint(QPainter *painter)
{
    if (_text.isEmpty())
        return;
    const QFontMetricsF metrics(_font);
    // Starts at 0, where the text is drawn. The minimum of 1 keeps the two end points apart for a
    // text of no width.
    QLinearGradient gradient(QPointF(0, 0), QPointF(std::max<qreal>(_textWidth, 1), 0));
    gradient.setSpread(QGradient::PadSpread); // clamped beyond both ends
    gradient.setColorAt(0, _start);
    gradient.setColorAt(1, _end);
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setFont(_font);
    painter->setPen(QPen(QBrush(gradient), 1));
    // drawText takes the baseline, not the top: with height 40, line height 20 and ascent 15 it is
    // 10 + 15 = 25.
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    painter->drawText(QPointF(0, baseline), _text);
}
