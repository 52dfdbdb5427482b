/*
 * Builds the program's dark theme as one ThemeData value and hands it to QML and to the
 * application. buildTheme() combines the fixed colours, the scheme looked up by role name and the
 * two font families into text and input styles. Theme wraps that value unchanged for QML, through
 * create(), which prefers an instance already left on the engine. applyToApplication() carries
 * parts of the same value into the default font and the environment variables of Qt Quick
 * Controls, so it has to run before Controls load.
 */
#include "theme.h"

#include "bundled_cjk_font.h"
#include "theme_scheme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>

#include <cstring>

namespace {

// Searches the table from the front by exact, case-sensitive name. A role that isn't there gives
// an invalid QColor, with no warning.
QColor schemeColor(const char *role)
{
    for (const auto &entry : theme_scheme::Dark) {
        if (std::strcmp(entry.name, role) == 0)
            return QColor::fromRgba(entry.argb);
    }
    return {};
}

// QFont takes whole pixels, so the size is rounded: 14.5 becomes 15. Pixel sizes, unlike point
// sizes, don't change with the screen's DPI.
QFont font(const QString &family, qreal pixelSize, int weight = QFont::Normal)
{
    QFont f(family);
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(QFont::Weight(weight));
    return f;
}

TextStyle style(const QString &family, qreal pixelSize, int weight, QColor color)
{
    TextStyle s;
    s.font = font(family, pixelSize, weight);
    s.color = color;
    return s;
}

} // namespace

ColorScheme ColorScheme::dark()
{
    ColorScheme s;
// The member's name is also its lookup key: ROLE(primary) becomes s.primary =
// schemeColor("primary"). Renaming a member therefore means renaming its table entry too, or the
// colour turns out invalid.
#define ROLE(name) s.name = schemeColor(#name)
    ROLE(primary); ROLE(onPrimary); ROLE(primaryContainer); ROLE(onPrimaryContainer);
    ROLE(secondary); ROLE(onSecondary); ROLE(secondaryContainer); ROLE(onSecondaryContainer);
    ROLE(tertiary); ROLE(onTertiary); ROLE(tertiaryContainer); ROLE(onTertiaryContainer);
    ROLE(error); ROLE(onError); ROLE(errorContainer); ROLE(onErrorContainer);
    ROLE(background); ROLE(onBackground); ROLE(surface); ROLE(onSurface);
    ROLE(surfaceVariant); ROLE(onSurfaceVariant); ROLE(outline); ROLE(outlineVariant);
    ROLE(shadow); ROLE(scrim); ROLE(inverseSurface); ROLE(inverseOnSurface); ROLE(inversePrimary);
#undef ROLE
    return s;
}

QString themeFontFamily()
{
    static const QStringList preferred{
        QStringLiteral("Microsoft YaHei"),
        QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("Source Han Sans SC"),
        QStringLiteral("WenQuanYi Micro Hei"),
    };
    // Order is preference: the first installed family wins. What is returned is the answer of
    // bundledCjkFamily() for it, not necessarily the name tested here.
    for (const QString &family : preferred) {
        if (QFontDatabase::hasFamily(family))
            return bundledCjkFamily(family);
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QString latinFontFamily()
{
    static const QString preferred[] = {
        QStringLiteral("Segoe UI"),
        QStringLiteral("DejaVu Sans"),
        QStringLiteral("Liberation Sans"),
        QStringLiteral("Noto Sans"),
        QStringLiteral("Arial"),
    };
    for (const QString &family : preferred) {
        if (QFontDatabase::hasFamily(family))
            return family;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

ThemeData buildTheme()
{
    ThemeData t;
    // Readable at once, since the colours come from ThemeColors' own member initialisers.
    const ThemeColors &c = t.colors;
    t.dark = true;
    // Set before the styles below, which copy the family into their fonts; changing it afterwards
    // would not reach them.
    t.fontFamily = themeFontFamily();
    t.scheme = ColorScheme::dark();
    t.scaffoldBackground = c.windowBackground;
    t.cursorColor = c.brandStart;
    t.focusRing = c.brandEnd;
    t.latinFontFamily = latinFontFamily();

    t.titleLarge = style(t.fontFamily, 22, QFont::Bold, c.lightText);
    t.bodyLarge = style(t.fontFamily, 17, QFont::Normal, c.lightText);
    t.bodyMedium = style(t.fontFamily, 15, QFont::Normal, c.lightText);
    t.labelLarge = style(t.fontFamily, 17, QFont::Bold, QColor()); // colour of its surroundings

    InputDecoration &in = t.input;
    in.fillColor = c.fieldFill;
    in.enabledBorderColor = c.fieldBorder;
    in.focusedBorderColor = c.brandStart;
    in.labelFont = font(t.fontFamily, 14);
    in.labelColor = c.mutedText;
    in.hintFont = font(t.fontFamily, 14);
    in.hintColor = c.hintText;
    in.iconColor = c.mutedText;
    in.cursorColor = t.cursorColor;
    return t;
}

Theme::Theme(ThemeData data, QObject *parent)
    : QObject(parent)
    , _data(std::move(data))
{
}

Theme *Theme::create(QQmlEngine *engine, QJSEngine *)
{
    // Without the property the variant is invalid and value() gives null, which leads to building
    // a new theme. A theme found here belongs to C++ code, and marking it so keeps the engine from
    // deleting it.
    if (auto *built = engine->property(EngineProperty).value<Theme *>()) {
        QJSEngine::setObjectOwnership(built, QJSEngine::CppOwnership);
        return built;
    }
    // The engine takes ownership of a singleton without a parent.
    return new Theme(buildTheme());
}

void Theme::applyToApplication(const ThemeData &theme)
{
    QFont appFont(theme.fontFamily);
    // Works because font() set a pixel size; a QFont sized in points would report -1 here.
    appFont.setPixelSize(theme.bodyMedium.font.pixelSize());
    QGuiApplication::setFont(appFont);

    // Qt 6.4's Material style is configured through its environment
    // variables, read when Qt Quick Controls first load (QQuickStyle would
    // do the same for the style, but would load Controls at start-up).
    const auto set = [](const char *name, const QString &value) {
        // A variable already in the environment wins, even when it is empty, so the look can be
        // overridden from outside. Colours are written without alpha: 0xFF6366F1 goes out as
        // "#6366f1".
        if (!qEnvironmentVariableIsSet(name))
            qputenv(name, value.toUtf8());
    };
    set("QT_QUICK_CONTROLS_STYLE", QStringLiteral("Material"));
    set("QT_QUICK_CONTROLS_MATERIAL_THEME", theme.dark ? QStringLiteral("Dark") : QStringLiteral("Light"));
    set("QT_QUICK_CONTROLS_MATERIAL_VARIANT", theme.input.dense ? QStringLiteral("Dense") : QStringLiteral("Normal"));
    set("QT_QUICK_CONTROLS_MATERIAL_PRIMARY", theme.scheme.primary.name(QColor::HexRgb));
    set("QT_QUICK_CONTROLS_MATERIAL_ACCENT", theme.colors.brandStart.name(QColor::HexRgb));
    set("QT_QUICK_CONTROLS_MATERIAL_BACKGROUND", theme.scaffoldBackground.name(QColor::HexRgb));
    set("QT_QUICK_CONTROLS_MATERIAL_FOREGROUND", theme.colors.lightText.name(QColor::HexRgb));
}
