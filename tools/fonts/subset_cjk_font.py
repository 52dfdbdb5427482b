#!/usr/bin/python3
"""Cuts a CJK face down to the characters the client's own texts use.

    subset_cjk_font.py COLLECTION FAMILY WEIGHT NEW_FAMILY OUT SOURCE...
    subset_cjk_font.py --common COLLECTION FAMILY WEIGHT NEW_FAMILY OUT

Takes the face of FAMILY (for example "Noto Sans CJK SC") in WEIGHT
("Regular" or "Bold") from the font collection COLLECTION, keeps the glyphs
of printable ASCII, of a few symbols and of every character outside ASCII
that the SOURCE files contain, renames the family to NEW_FAMILY (a subset
may not go by the original's name) and writes OUT. Outlines, hints, metrics
and layout features are kept as they are, so the kept glyphs draw exactly as
the original face draws them.

With --common it keeps, in place of the SOURCE files' characters, those of
the texts the service sends (plan and node names, announcements) as far as
the common ones go: GB 2312's symbols and its first level of hanzi, the
3,755 in everyday use.
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection

EXTRA = "…·—–•←→↑↓×％（），。：；！？、“”‘’《》【】"


def face(collection, family, weight):
    for font in TTCollection(collection).fonts:
        names = font["name"]
        typographic = names.getDebugName(16) or names.getDebugName(1)
        style = names.getDebugName(17) or names.getDebugName(2)
        if typographic == family and style == weight:
            return font
    raise SystemExit(f"subset_cjk_font: no {family} {weight} in {collection}")


def common_characters():
    """GB 2312's symbol rows (1 to 9) and its first level of hanzi (rows 16
    to 55, whose last row ends at 0xD7F9)."""
    text = set()
    for row in list(range(0xA1, 0xAA)) + list(range(0xB0, 0xD8)):
        for cell in range(0xA1, 0xFF):
            if row == 0xD7 and cell > 0xF9:
                break
            try:
                text.add(bytes([row, cell]).decode("gb2312"))
            except UnicodeDecodeError:
                pass  # an empty cell
    return text


def characters(sources, common=False):
    text = set(chr(c) for c in range(0x20, 0x7F)) | set(EXTRA)
    if common:
        text |= common_characters()
    for source in sources:
        with open(source, encoding="utf-8") as f:
            text.update(c for c in f.read() if ord(c) > 0x7F and c.isprintable())
    return "".join(sorted(text))


def rename(font, family, new_family):
    # The PostScript name spells the family its own way ("NotoSansCJKsc").
    old_ps = font["name"].getDebugName(6).split("-")[0]
    new_ps = new_family.replace(" ", "")
    for record in font["name"].names:
        text = record.toUnicode()
        if family in text or old_ps in text:
            record.string = text.replace(family, new_family).replace(old_ps, new_ps)
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [n.replace(old_ps, new_ps) for n in cff.fontNames]
        top = cff.topDictIndex[0]
        for key in ("FullName", "FamilyName"):
            value = getattr(top, key, None)
            if value:
                setattr(top, key, value.replace(family, new_family))


def main():
    arguments = sys.argv[1:]
    common = arguments[:1] == ["--common"]
    if common:
        arguments = arguments[1:]
    if len(arguments) < (5 if common else 6):
        raise SystemExit(__doc__)
    collection, family, weight, new_family, out, *sources = arguments
    font = face(collection, family, weight)
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.hinting = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=characters(sources, common))
    subsetter.subset(font)
    rename(font, family, new_family)
    font.save(out)


if __name__ == "__main__":
    main()
