/*
 * Turns a pair of regional indicators into coloured outlines taken from a font's own tables, and
 * paints them. The constructor loads the font and reads its layers and palette; flag() checks the
 * text and answers from a cache, or has readFlag() shape the pair into one glyph and collect that
 * glyph's layers. paint() works from the finished Flag alone. The colour tables are checked in
 * full while being read, so later lookups index them without further tests.
 */
#include "widgets/flag_font.h"

#include <QFile>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <QtEndian>

namespace {

// The range holds 26 code points, one for each letter from A to Z.
constexpr char32_t FirstRegionalIndicator = 0x1F1E6;
constexpr char32_t LastRegionalIndicator = 0x1F1FF;
constexpr quint16 ForegroundIndex = 0xFFFF; // a layer in the text's own colour
const QColor Foreground(Qt::black);

// Big-endian reads that stay inside the table: false when the table is too short.
bool read16(const QByteArray &table, qsizetype at, quint16 &value)
{
    // In a table of 14 bytes a read at 12 passes and one at 13 fails. A table the font lacks comes
    // as an empty array, so its first read fails.
    if (at < 0 || at + 2 > table.size())
        return false;
    value = qFromBigEndian<quint16>(table.constData() + at);
    return true;
}

bool read32(const QByteArray &table, qsizetype at, quint32 &value)
{
    if (at < 0 || at + 4 > table.size())
        return false;
    value = qFromBigEndian<quint32>(table.constData() + at);
    return true;
}

} // namespace

FlagFont::FlagFont(const QByteArray &fontData)
{
    // The size 16 does not matter: this font is loaded only to learn its units per em, which the
    // second load needs as its pixel size.
    QRawFont probe(fontData, 16);
    if (!probe.isValid())
        return;
    // Outlines in font units: one pixel per unit.
    _font = QRawFont(fontData, probe.unitsPerEm());
    if (_font.isValid())
        readColourTables();
}

const FlagFont &FlagFont::bundled()
{
    static const FlagFont font([] {
        QFile file(QStringLiteral(":/fonts/TwemojiCountryFlags.ttf"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }());
    return font;
}

void FlagFont::readColourTables()
{
    // COLR version 0: base glyph records (glyph, first layer, layer count),
    // sorted by glyph, and layer records (glyph, palette index).
    const QByteArray colr = _font.fontTable("COLR");
    quint16 version = 0, baseCount = 0, layerCount = 0;
    quint32 basesAt = 0, layersAt = 0;
    // These fields make up the 14-byte header. Another version is refused, as the records below
    // are read in the version 0 layout.
    if (!read16(colr, 0, version) || version != 0 || !read16(colr, 2, baseCount) || !read32(colr, 4, basesAt)
        || !read32(colr, 8, layersAt) || !read16(colr, 12, layerCount))
        return;
    // CPAL: the first palette's colours, stored as blue, green, red, alpha.
    const QByteArray cpal = _font.fontTable("CPAL");
    quint16 entries = 0, palettes = 0, records = 0, firstRecord = 0;
    quint32 recordsAt = 0;
    if (!read16(cpal, 2, entries) || !read16(cpal, 4, palettes) || !read16(cpal, 6, records)
        || !read32(cpal, 8, recordsAt) || palettes == 0 || !read16(cpal, 12, firstRecord))
        return;
    // Both the record count and the table's real size must cover the palette. With 10 entries from
    // record 0 and records at offset 14, the table needs 14 + 10 * 4 = 54 bytes.
    if (qsizetype(firstRecord) + entries > records
        || qsizetype(recordsAt) + (qsizetype(firstRecord) + entries) * 4 > cpal.size())
        return;
    QList<QColor> palette;
    palette.reserve(entries);
    for (qsizetype i = 0; i < entries; ++i) {
        // Read as unsigned bytes, since a plain char may be signed and would turn 200 into a
        // negative colour value.
        const auto *bgra = reinterpret_cast<const uchar *>(cpal.constData() + recordsAt + (firstRecord + i) * 4);
        palette.append(QColor(bgra[2], bgra[1], bgra[0], bgra[3]));
    }

    QList<LayerRecord> layers;
    layers.reserve(layerCount);
    for (qsizetype i = 0; i < layerCount; ++i) {
        LayerRecord layer;
        if (!read16(colr, qsizetype(layersAt) + i * 4, layer.glyph)
            || !read16(colr, qsizetype(layersAt) + i * 4 + 2, layer.paletteIndex))
            return;
        // Checked here so that readFlag() can use palette.at() directly. ForegroundIndex is let
        // through because it names no palette entry.
        if (layer.paletteIndex != ForegroundIndex && layer.paletteIndex >= palette.size())
            return;
        layers.append(layer);
    }
    QHash<quint16, Base> bases;
    bases.reserve(baseCount);
    for (qsizetype i = 0; i < baseCount; ++i) {
        const qsizetype at = qsizetype(basesAt) + i * 6;
        quint16 glyph = 0;
        Base base;
        if (!read16(colr, at, glyph) || !read16(colr, at + 2, base.firstLayer) || !read16(colr, at + 4, base.layerCount))
            return;
        // Keeps every base glyph's layers inside the list: first layer 8 with 3 layers needs 11
        // records, so with only 10 the tables are refused.
        if (qsizetype(base.firstLayer) + base.layerCount > layers.size())
            return;
        bases.insert(glyph, base);
    }
    // The members are set only once everything has been checked. A return before this leaves all
    // three empty, so no glyph is found and no flag is half built.
    _palette = std::move(palette);
    _layerRecords = std::move(layers);
    _bases = std::move(bases);
}

bool FlagFont::isRegionalIndicatorPair(const QString &text)
{
    // Each regional indicator is one surrogate pair.
    if (text.size() != 4)
        return false;
    // Steps over two UTF-16 units at a time. The pair for DE is D83C DDE9 D83C DDEA, which gives
    // 0x1F1E9 and 0x1F1EA, both in range.
    for (qsizetype i = 0; i < 4; i += 2) {
        if (!text.at(i).isHighSurrogate() || !text.at(i + 1).isLowSurrogate())
            return false;
        const char32_t code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        if (code < FirstRegionalIndicator || code > LastRegionalIndicator)
            return false;
    }
    return true;
}

// The one glyph the font's shaping makes of the pair, or 0 when it makes
// anything else (a pair without a flag stays two letters).
quint32 FlagFont::shapedGlyph(const QString &text) const
{
    QTextLayout layout(text);
    layout.setRawFont(_font);
    layout.beginLayout();
    // Glyph runs exist only for text that has been laid out in a line, so one is created although
    // its position is never used.
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // A run in a different font means that a fallback supplied the glyphs; their numbers would
    // point at unrelated glyphs in this font.
    if (runs.size() != 1 || runs.first().rawFont() != _font)
        return 0;
    const QList<quint32> glyphs = runs.first().glyphIndexes();
    return glyphs.size() == 1 ? glyphs.first() : 0;
}

FlagFont::Flag FlagFont::flag(const QString &text) const
{
    Flag flag;
    if (!isValid() || !isRegionalIndicatorPair(text))
        return flag;
    // Empty results are kept too, so a pair without a flag is shaped only once. Only regional
    // pairs get this far, which limits the cache to 26 * 26 = 676 entries. This const method
    // changes the cache, so threads sharing one object must not call it at the same time.
    if (const auto looked = _looked.constFind(text); looked != _looked.cend())
        return *looked;
    flag = readFlag(text);
    _looked.insert(text, flag);
    return flag;
}

FlagFont::Flag FlagFont::readFlag(const QString &text) const
{
    Flag flag;
    const quint32 glyph = shapedGlyph(text);
    // The cast can cut a large number down to a wrong match, 0x10005 to 5, so the test below must
    // refuse glyphs above 0xFFFF before `base` is used.
    const auto base = _bases.constFind(quint16(glyph));
    if (glyph == 0 || glyph > 0xFFFF || base == _bases.cend())
        return flag;
    for (qsizetype i = base->firstLayer; i < base->firstLayer + base->layerCount; ++i) {
        const LayerRecord &record = _layerRecords.at(i);
        Layer layer;
        layer.outline = _font.pathForGlyph(record.glyph);
        layer.colour = record.paletteIndex == ForegroundIndex ? Foreground : _palette.at(record.paletteIndex);
        // Layers that would show nothing are left out before the bounds are united, or they could
        // shift the flag off centre.
        if (layer.outline.isEmpty() || layer.colour.alpha() == 0)
            continue;
        flag.bounds |= layer.outline.boundingRect();
        flag.layers.append(std::move(layer));
    }
    flag.em = _font.unitsPerEm();
    return flag;
}

void FlagFont::paint(QPainter &painter, const QRectF &box, const Flag &flag)
{
    const qreal side = std::min(box.width(), box.height());
    if (flag.isEmpty() || flag.em <= 0 || side <= 0)
        return;
    // The em, not the flag's bounds, is fitted to the shorter side, so all flags of a font share
    // one scale. An em of 2048 in a box of 32 by 20 gives 20 / 2048.
    const qreal scale = side / flag.em;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The transformations act on the outlines in reverse order: the centre of the bounds moves to
    // the origin, the outline is scaled there, and the origin then moves to the centre of the box.
    painter.translate(box.center());
    painter.scale(scale, scale);
    painter.translate(-flag.bounds.center());
    // Painted in the font's layer order, each layer over those before it; another order would hide
    // details.
    for (const Layer &layer : flag.layers) {
        painter.setBrush(layer.colour);
        painter.drawPath(layer.outline);
    }
    painter.restore();
}
