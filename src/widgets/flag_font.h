#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPainterPath>
#include <QRawFont>
#include <QRectF>
#include <QString>

class QPainter;

// A colour font of country flags (layered glyphs: a COLR table of version 0
// with its CPAL palette), read and drawn by the client itself, as Qt's
// FreeType engine draws nothing for such a font. The client carries Twemoji's
// flags (`bundled()`); a flag is the font's glyph for a pair of regional
// indicators ("🇭🇰"), made by the font's own ligature, and is drawn as its
// layers' outlines, each filled with its palette colour.
class FlagFont
{
public:
    // One coloured layer, its outline in font units (y grows downward, the
    // origin on the baseline).
    struct Layer {
        QPainterPath outline;
        QColor colour;
    };
    // The flag of a pair: its layers from the bottom up, the font's em size
    // in font units and the layers' bounds. No layers: not a flag of the font.
    struct Flag {
        QList<Layer> layers;
        qreal em = 0;
        QRectF bounds;
        bool isEmpty() const { return layers.isEmpty(); }
    };

    // Reads a font from its file's content; an unreadable font has no flags.
    explicit FlagFont(const QByteArray &fontData);

    // Twemoji's country flags, built into the program; read at the first call.
    // Call it on the thread of the user interface.
    static const FlagFont &bundled();

    bool isValid() const { return _font.isValid() && !_bases.isEmpty(); }

    // The flag `text` stands for: exactly two regional indicators (U+1F1E6
    // to U+1F1FF) whose pair the font has a flag for. Anything else, a pair
    // the font lacks included, gives an empty flag. On the thread of the user
    // interface only: a pair looked up is kept.
    Flag flag(const QString &text) const;

    // Whether `text` is exactly two regional indicators.
    static bool isRegionalIndicatorPair(const QString &text);

    // Paints `flag` into `box`: one em as high as the box's smaller side, the
    // flag's bounds centred in it. Nothing for an empty flag.
    static void paint(QPainter &painter, const QRectF &box, const Flag &flag);

private:
    struct Base {
        quint16 firstLayer = 0;
        quint16 layerCount = 0;
    };
    struct LayerRecord {
        quint16 glyph = 0;
        quint16 paletteIndex = 0;
    };

    void readColourTables();
    quint32 shapedGlyph(const QString &text) const;
    Flag readFlag(const QString &text) const;

    QRawFont _font;
    QHash<quint16, Base> _bases;
    QList<LayerRecord> _layerRecords;
    QList<QColor> _palette;
    // The pairs looked up so far (at most 26 × 26), with or without a flag.
    mutable QHash<QString, Flag> _looked;
};
