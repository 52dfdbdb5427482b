// The soft shadow below the brand's controls: its image is the shadow of the
// shape, even on every side and faded out within its extent, with nothing of
// the shape lost or gained by the blur; and the item draws that image where
// it lies, at its own size.
#include "widgets/soft_shadow.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <cmath>
#include <numbers>

namespace {

constexpr QRgb Colour = 0x806366F1; // the brand's indigo at half opacity

struct Shape {
    QSize size;
    qreal cornerRadius;
    qreal blurRadius;
    qreal spread;
};

void configure(SoftShadow &shadow, const Shape &shape)
{
    shadow.setColor(QColor::fromRgba(Colour));
    shadow.setCornerRadius(shape.cornerRadius);
    shadow.setBlurRadius(shape.blurRadius);
    shadow.setSpread(shape.spread);
}

} // namespace

class TestSoftShadow : public QObject
{
    Q_OBJECT

private slots:
    void shadowOfTheShape_data();
    void shadowOfTheShape();
    void drawnAsRendered();
};

void TestSoftShadow::shadowOfTheShape_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::newRow("logo") << Shape{{56, 56}, 16, 20, 1};
    QTest::newRow("wide button") << Shape{{280, 46}, 16, 18, 1};
    QTest::newRow("thin bar") << Shape{{3, 40}, 0, 6, 0};
    QTest::newRow("one pixel") << Shape{{1, 1}, 0, 4, 0};
    QTest::newRow("no blur") << Shape{{20, 10}, 4, 0, 2};
}

void TestSoftShadow::shadowOfTheShape()
{
    QFETCH(Shape, shape);
    SoftShadow shadow;
    configure(shadow, shape);
    const int e = int(shadow.extent());
    const QImage image = shadow.render(shape.size);
    QCOMPARE(image.size(), shape.size + QSize(2 * e, 2 * e));

    const int w = image.width(), h = image.height();
    const auto alpha = [&image](int x, int y) { return qAlpha(image.pixel(x, y)); };
    // Even on every side: a blur that reads one line too far or too short
    // shifts the shadow towards one edge.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            QVERIFY2(std::abs(alpha(x, y) - alpha(w - 1 - x, y)) <= 1, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            QVERIFY2(std::abs(alpha(x, y) - alpha(x, h - 1 - y)) <= 1, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    }
    // As much shadow as shape: the grown rounded rectangle's area at the
    // colour's opacity.
    double mass = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            mass += alpha(x, y);
    const double r = std::min(shape.cornerRadius + shape.spread,
                              std::min(shape.size.width(), shape.size.height()) / 2.0 + shape.spread);
    const double area = (shape.size.width() + 2 * shape.spread) * (shape.size.height() + 2 * shape.spread)
                        - (4 - std::numbers::pi) * r * r;
    const double expected = area * qAlpha(Colour);
    QVERIFY2(std::abs(mass - expected) <= 0.02 * expected + 2 * 255,
             qPrintable(QStringLiteral("%1 against %2").arg(mass).arg(expected)));
    // Faded out at the image's edge, unless nothing blurs it.
    if (shape.blurRadius > 0) {
        for (int x = 0; x < w; ++x)
            QVERIFY(alpha(x, 0) <= 2 && alpha(x, h - 1) <= 2);
        for (int y = 0; y < h; ++y)
            QVERIFY(alpha(0, y) <= 2 && alpha(w - 1, y) <= 2);
    }
    // The colour throughout, where there is enough of it to tell.
    const QRgb middle = image.pixel(w / 2, h / 2);
    if (qAlpha(middle) >= 32) {
        const QColor centre = QColor::fromRgba(qUnpremultiply(middle));
        QVERIFY(std::abs(centre.red() - qRed(Colour)) <= 3 && std::abs(centre.blue() - qBlue(Colour)) <= 3);
    }
}

void TestSoftShadow::drawnAsRendered()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickWindow window;
    window.setColor(Qt::black);
    window.resize(200, 140);
    const Shape shape{{90, 40}, 16, 12, 1};
    SoftShadow shadow(window.contentItem());
    configure(shadow, shape);
    const int e = int(shadow.extent());
    shadow.setPosition(QPointF(20, 10));
    shadow.setSize(QSizeF(shape.size + QSize(2 * e, 2 * e)));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QImage drawn = window.grabWindow().convertToFormat(QImage::Format_ARGB32);
    const QImage expected = shadow.render(shape.size);
    QVERIFY(!expected.isNull());
    // Over black, a premultiplied pixel shows as its own colour parts.
    int worst = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb want = expected.pixel(x, y);
            const QRgb got = drawn.pixel(20 + x, 10 + y);
            worst = std::max({worst, std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                              std::abs(qBlue(got) - qBlue(want))});
        }
    }
    QVERIFY2(worst <= 1, qPrintable(QStringLiteral("off by %1").arg(worst)));
    // Nothing beyond the item.
    QCOMPARE(drawn.pixel(20 + expected.width() + 2, 10 + expected.height() / 2), qRgb(0, 0, 0));

    // A new colour makes a new image.
    shadow.setColor(QColor(0, 255, 0, 255));
    QTRY_VERIFY(qGreen(window.grabWindow().pixel(20 + expected.width() / 2, 10 + expected.height() / 2)) > 200);
}

QTEST_MAIN(TestSoftShadow)
#include "tst_soft_shadow.moc"
