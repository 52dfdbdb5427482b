/*
 * Keeps one looked-up flag in step with the text and the bundled switch. Either setter, on a real
 * change, redoes the lookup and requests a repaint before it announces its own property.
 */
#include "widgets/flag_icon.h"

#include "util/platform.h"

#include <QPainter>

FlagIcon::FlagIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , _bundled(platform::drawsBundledFlags())
{
    setAntialiasing(true);
    setImplicitSize(24, 24);
}

void FlagIcon::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    _lookUp();
    emit textChanged();
}

void FlagIcon::setBundled(bool bundled)
{
    if (bundled == _bundled)
        return;
    _bundled = bundled;
    _lookUp();
    emit bundledChanged();
}

void FlagIcon::_lookUp()
{
    // Read before _flag is replaced: going from one flag to another leaves drawn true, so no
    // drawnChanged follows.
    const bool wasDrawn = drawn();
    _flag = _bundled ? FlagFont::bundled().flag(_text) : FlagFont::Flag();
    update();
    if (drawn() != wasDrawn)
        emit drawnChanged();
}

void FlagIcon::paint(QPainter *painter)
{
    FlagFont::paint(*painter, QRectF(0, 0, width(), height()), _flag);
}
