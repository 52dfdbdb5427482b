#include "widgets/soft_shadow.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Rounded division of a window's sum by the window's length, without a
// division per pixel: multiplying by floor(2^32 / window) + 1 and keeping the
// high half divides exactly while sum * window < 2^32, which a sum of at most
// 255 * window keeps for every window below 4096 pixels.
class WindowMean
{
public:
    explicit WindowMean(int window)
        : _half(uint32_t(window / 2)), _factor((uint64_t(1) << 32) / uint64_t(window) + 1)
    {
    }
    uchar operator()(int sum) const { return uchar((uint64_t(uint32_t(sum) + _half) * _factor) >> 32); }

private:
    uint32_t _half;
    uint64_t _factor;
};

// One pass of a box blur of the given radius along the rows of a w x h
// 8-bit plane; what lies beyond an end counts as 0.
void blurRows(std::vector<uchar> &plane, int w, int h, int radius)
{
    if (radius <= 0)
        return;
    std::vector<uchar> line(w);
    const WindowMean mean(2 * radius + 1);
    for (int y = 0; y < h; ++y) {
        uchar *row = plane.data() + size_t(y) * w;
        std::copy_n(row, w, line.data());
        int sum = 0;
        for (int i = 0; i <= radius && i < w; ++i)
            sum += line[i];
        for (int i = 0; i < w; ++i) {
            row[i] = mean(sum);
            const int out = i - radius;
            const int in = i + radius + 1;
            sum += (in < w ? line[in] : 0) - (out >= 0 ? line[out] : 0);
        }
    }
}

// The same along the columns, a row at a time with a running sum for every
// column, so that the plane is read in the order it lies in memory.
void blurColumns(std::vector<uchar> &plane, int w, int h, int radius)
{
    if (radius <= 0)
        return;
    const std::vector<uchar> source = plane;
    std::vector<int> sums(w, 0);
    const WindowMean mean(2 * radius + 1);
    const auto add = [&](int y, int sign) {
        const uchar *row = source.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x)
            sums[x] += sign * row[x];
    };
    for (int y = 0; y <= radius && y < h; ++y)
        add(y, 1);
    for (int y = 0; y < h; ++y) {
        uchar *row = plane.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x)
            row[x] = mean(sums[x]);
        if (y + radius + 1 < h)
            add(y + radius + 1, 1);
        if (y - radius >= 0)
            add(y - radius, -1);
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
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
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
    _textureDirty = true;
    update();
    emit changed();
}

void SoftShadow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        _textureDirty = true;
        update();
    }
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
        const QRectF shape = QRectF(e, e, size.width(), size.height()).adjusted(-_spread, -_spread, _spread, _spread);
        const qreal r = std::max<qreal>(0, _cornerRadius + _spread);
        p.drawRoundedRect(shape, r, r);
    }
    std::vector<uchar> plane(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        std::copy_n(mask.constScanLine(y), w, plane.data() + size_t(y) * w);
    if (_sigma() > 0) {
        for (int radius : boxRadii(_sigma())) {
            blurRows(plane, w, h, radius);
            blurColumns(plane, w, h, radius);
        }
    }

    // ...then coloured.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    const QRgb colour = _color.rgba();
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        const uchar *coverage = plane.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            const int a = qAlpha(colour) * coverage[x] / 255;
            row[x] = qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), a));
        }
    }
    return image;
}

QSGNode *SoftShadow::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    const int e = int(extent());
    const QSize inner(int(std::round(width())) - 2 * e, int(std::round(height())) - 2 * e);
    if (inner.width() <= 0 || inner.height() <= 0 || _color.alpha() == 0) {
        delete node;
        _textureDirty = true;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        _textureDirty = true;
    }
    if (_textureDirty) {
        _textureDirty = false;
        node->setTexture(window()->createTextureFromImage(render(inner)));
    }
    node->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
    // The image at its own size, from the item's corner, as it was made.
    node->setRect(QRectF(QPointF(0, 0), QSizeF(node->texture()->textureSize())));
    return node;
}
