/*
 * Draws a blurred rounded rectangle by filling an 8-bit coverage plane, blurring it along rows and
 * columns and tinting the result. The image is kept in _cache, so a repaint with nothing changed
 * only copies it. Setters drop the cache through _invalidate, a new size through geometryChange.
 * The margin from extent ties the steps together: render adds it around the shape and paint takes
 * it off the item's size.
 */
#include "widgets/soft_shadow.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// One pass of a box blur of the given radius along rows (step 1) or columns
// (step = stride) of an 8-bit plane.
void boxBlur(std::vector<uchar> &plane, int length, int lines, int step, int lineStep, int radius)
{
    if (radius <= 0)
        return;
    // A copy of the line, since the loop overwrites the plane while the sliding window still has
    // to subtract old values behind it.
    std::vector<uchar> line(length);
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        uchar *base = plane.data() + l * lineStep;
        for (int i = 0; i < length; ++i)
            line[i] = base[i * step];
        int sum = 0;
        // Pixels outside the line count as 0, so coverage fades at the plane's edges.
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? line[i] : 0;
        for (int i = 0; i < length; ++i) {
            base[i * step] = uchar((sum + window / 2) / window);
            const int out = i - radius;
            const int in = i + radius + 1;
            sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
        }
    }
}

// Radii of three box blurs that together approximate a Gaussian of sigma.
std::array<int, 3> boxRadii(qreal sigma)
{
    const int n = 3;
    // The box width that would give the wanted variance in n equal passes. It is seldom an odd
    // integer, so the passes are shared between the odd widths just below and above it.
    const qreal ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    // The number of passes that take the lower width. Sigma 6.27 gives an ideal width of 12.59, so
    // lower is 11 and upper 13; m is about 0.66 and rounds to 1, which makes the radii 5, 6 and 6.
    const qreal m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4 * lower - 4);
    const int useLower = int(std::round(m));
    std::array<int, 3> radii{};
    for (int i = 0; i < n; ++i)
        radii[i] = ((i < useLower ? lower : upper) - 1) / 2;
    return radii;
}

} // namespace

SoftShadow::SoftShadow(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
}

void SoftShadow::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    _invalidate();
}

void SoftShadow::setCornerRadius(qreal radius)
{
    if (qFuzzyCompare(radius, _cornerRadius))
        return;
    _cornerRadius = radius;
    _invalidate();
}

void SoftShadow::setBlurRadius(qreal radius)
{
    if (qFuzzyCompare(radius, _blurRadius))
        return;
    _blurRadius = std::max<qreal>(0, radius);
    _invalidate();
}

void SoftShadow::setSpread(qreal spread)
{
    if (qFuzzyCompare(spread, _spread))
        return;
    _spread = spread;
    _invalidate();
}

qreal SoftShadow::_sigma() const
{
    // No blur gives exactly 0, without the added 0.5, and render then skips blurring.
    return _blurRadius > 0 ? _blurRadius * 0.57735 + 0.5 : 0;
}

qreal SoftShadow::extent() const
{
    // Three sigmas hold practically all of the blur. A negative spread does not reduce the margin.
    // Blur 10 with spread 2 gives 18.82 + 2, rounded up to 21.
    return std::ceil(3 * _sigma() + std::max<qreal>(0, _spread));
}

void SoftShadow::_invalidate()
{
    _cache = QImage();
    update();
    emit changed();
}

void SoftShadow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Moving the item keeps the cached image.
    if (newGeometry.size() != oldGeometry.size())
        _cache = QImage();
}

QImage SoftShadow::render(QSize size) const
{
    const int e = int(extent());
    const int w = size.width() + 2 * e;
    const int h = size.height() + 2 * e;
    if (size.isEmpty() || w <= 0 || h <= 0)
        return {};

    // The shape as coverage, blurred as one plane...
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        // The shape without spread starts at (e, e). A negative spread shrinks it, and the corner
        // radius follows the spread but stops at 0.
        const QRectF shape = QRectF(e, e, size.width(), size.height()).adjusted(-_spread, -_spread, _spread, _spread);
        const qreal r = std::max<qreal>(0, _cornerRadius + _spread);
        p.drawRoundedRect(shape, r, r);
    }
    std::vector<uchar> plane(size_t(w) * h);
    // Copied row by row because QImage may pad its scan lines, while the plane's rows are exactly
    // w bytes apart.
    for (int y = 0; y < h; ++y)
        std::copy_n(mask.constScanLine(y), w, plane.data() + size_t(y) * w);
    if (_sigma() > 0) {
        for (int radius : boxRadii(_sigma())) {
            boxBlur(plane, w, h, 1, w, radius);
            boxBlur(plane, h, w, w, 1, radius);
        }
    }

    // ...then coloured.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    const QRgb colour = _color.rgba();
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        const uchar *coverage = plane.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            // Coverage scales the colour's own alpha: 128 at coverage 128 gives 64. The image
            // format then needs the premultiplied value.
            const int a = qAlpha(colour) * coverage[x] / 255;
            row[x] = qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), a));
        }
    }
    return image;
}

void SoftShadow::paint(QPainter *painter)
{
    const int e = int(extent());
    // An item 138 wide with a margin of 19 leaves a shape 100 wide. An item no larger than its two
    // margins paints nothing.
    const QSize inner(int(std::round(width())) - 2 * e, int(std::round(height())) - 2 * e);
    if (inner.width() <= 0 || inner.height() <= 0)
        return;
    if (_cache.isNull() || _cache.size() != inner + QSize(2 * e, 2 * e))
        _cache = render(inner);
    painter->drawImage(QPointF(0, 0), _cache);
}
