// Country flags drawn from the client's own colour font, as on Windows: the
// flag of a regional-indicator pair comes out in its colours at the item's
// size, and anything else leaves the item empty for the text to show.
#include "widgets/flag_font.h"
#include "widgets/flag_icon.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

namespace {

// Paints the item as the scene graph would, onto a transparent image.
QImage paintedItem(FlagIcon &icon, int side)
{
    icon.setSize(QSizeF(side, side));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter);
    painter.end();
    return image;
}

// The families of strong colour the opaque pixels show, each by at least
// `least` pixels: "red", "yellow", "green", "blue".
QSet<QString> colourFamilies(const QImage &image, int least = 12)
{
    QHash<QString, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = QColor::fromRgba(image.pixel(x, y));
            if (colour.alpha() < 250 || colour.hsvSaturationF() < 0.45 || colour.valueF() < 0.25)
                continue;
            const int hue = colour.hsvHue();
            if (hue >= 330 || hue < 20)
                ++counts[QStringLiteral("red")];
            else if (hue >= 35 && hue < 70)
                ++counts[QStringLiteral("yellow")];
            else if (hue >= 80 && hue < 170)
                ++counts[QStringLiteral("green")];
            else if (hue >= 190 && hue < 260)
                ++counts[QStringLiteral("blue")];
        }
    }
    QSet<QString> families;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() >= least)
            families.insert(it.key());
    }
    return families;
}

int distinctOpaqueColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 255)
                colours.insert(image.pixel(x, y));
        }
    }
    return int(colours.size());
}

// The bounds of what was painted.
QRect paintedBounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

} // namespace

class TestFlagIcon : public QObject
{
    Q_OBJECT

private slots:
    void flagsDrawInTheirColours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("families");
        QTest::newRow("Hong Kong") << QStringLiteral("🇭🇰") << QStringList{"red"};
        QTest::newRow("Japan") << QStringLiteral("🇯🇵") << QStringList{"red"};
        QTest::newRow("United States") << QStringLiteral("🇺🇸") << QStringList{"red", "blue"};
        QTest::newRow("Germany") << QStringLiteral("🇩🇪") << QStringList{"red", "yellow"};
        QTest::newRow("European Union") << QStringLiteral("🇪🇺") << QStringList{"blue", "yellow"};
        QTest::newRow("Brazil") << QStringLiteral("🇧🇷") << QStringList{"green", "yellow", "blue"};
    }

    void flagsDrawInTheirColours()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, families);
        FlagIcon icon;
        icon.setBundled(true);
        icon.setText(text);
        QVERIFY(icon.drawn());

        const int side = 48;
        const QImage image = paintedItem(icon, side);
        const QSet<QString> found = colourFamilies(image);
        for (const QString &family : families)
            QVERIFY2(found.contains(family), qPrintable(family + " missing from " + text));
        QVERIFY(distinctOpaqueColours(image) >= 2);
        // One em as wide as the item, or nearly: a flag, not a dot, and
        // nothing outside the item.
        const QRect bounds = paintedBounds(image);
        QVERIFY2(bounds.width() >= side * 3 / 4, qPrintable(QString::number(bounds.width())));
        QVERIFY(QRect(0, 0, side, side).contains(bounds));
        QVERIFY(qAbs(bounds.center().x() - side / 2) <= 2);
    }

    void anythingElseIsLeftToTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("globe") << QStringLiteral("🌏");
        QTest::newRow("letters") << QStringLiteral("HK");
        QTest::newRow("pair without a flag") << QStringLiteral("🇽🇽");
        QTest::newRow("one indicator") << QStringLiteral("🇭");
        QTest::newRow("two flags") << QStringLiteral("🇭🇰🇯🇵");
        QTest::newRow("flag and blank") << QStringLiteral("🇭🇰 ");
        QTest::newRow("subdivision flag") << QStringLiteral("🏴󠁧󠁢󠁥󠁮󠁧󠁿");
        QTest::newRow("lone surrogates") << QString(QChar(0xD83C)) + QChar(0xD83C) + QChar(0xDDED) + QChar(0xDDF0);
    }

    void anythingElseIsLeftToTheText()
    {
        QFETCH(QString, text);
        QVERIFY(FlagFont::bundled().flag(text).isEmpty());
        FlagIcon icon;
        icon.setBundled(true);
        icon.setText(text);
        QVERIFY(!icon.drawn());
        QVERIFY(paintedBounds(paintedItem(icon, 32)).isEmpty());
    }

    // Where the platform keeps the system's emoji font the item draws
    // nothing until asked to; it tells each change of what it draws.
    void bundledDrawingFollowsItsSwitch()
    {
        FlagIcon icon;
        icon.setBundled(false);
        QSignalSpy drawn(&icon, &FlagIcon::drawnChanged);
        icon.setText(QStringLiteral("🇯🇵"));
        QVERIFY(!icon.drawn());
        QVERIFY(paintedBounds(paintedItem(icon, 32)).isEmpty());
        icon.setBundled(true);
        QVERIFY(icon.drawn());
        icon.setText(QStringLiteral("🌏"));
        QVERIFY(!icon.drawn());
        QCOMPARE(drawn.count(), 2);
    }

    // A font that is not one, or whose colour tables are cut short, has no
    // flags and breaks nothing.
    void damagedFontsHaveNoFlags_data()
    {
        QTest::addColumn<QByteArray>("data");
        QFile file(QStringLiteral(":/fonts/TwemojiCountryFlags.ttf"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray font = file.readAll();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no font") << QByteArray("not a font at all");
        QTest::newRow("cut short") << font.left(font.size() / 3);
        // Every layer's palette entry pointed past the palette.
        QByteArray badPalette = font;
        const qsizetype colr = badPalette.indexOf("COLR");
        QVERIFY(colr > 0);
        const quint32 colrAt = qFromBigEndian<quint32>(badPalette.constData() + colr + 8);
        const quint32 layersAt = qFromBigEndian<quint32>(badPalette.constData() + colrAt + 8);
        const quint16 layers = qFromBigEndian<quint16>(badPalette.constData() + colrAt + 12);
        for (quint16 i = 0; i < layers; ++i)
            qToBigEndian<quint16>(0xFFF0, badPalette.data() + colrAt + layersAt + i * 4 + 2);
        QTest::newRow("palette index out of range") << badPalette;
    }

    void damagedFontsHaveNoFlags()
    {
        QFETCH(QByteArray, data);
        const FlagFont font(data);
        QVERIFY(!font.isValid());
        QVERIFY(font.flag(QStringLiteral("🇭🇰")).isEmpty());
    }
};

QTEST_MAIN(TestFlagIcon)
#include "tst_flag_icon.moc"
