#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The brand colours and the fixed colours of the screens.
struct ThemeColors {
    Q_GADGET
    QML_VALUE_TYPE(themeColors)
    QML_UNCREATABLE("Part of the theme")
    Q_PROPERTY(QColor brandStart MEMBER brandStart CONSTANT)
    Q_PROPERTY(QColor brandEnd MEMBER brandEnd CONSTANT)
    Q_PROPERTY(QColor windowBackground MEMBER windowBackground CONSTANT)
    Q_PROPERTY(QColor lightText MEMBER lightText CONSTANT)
    Q_PROPERTY(QColor mutedText MEMBER mutedText CONSTANT)
    Q_PROPERTY(QColor hintText MEMBER hintText CONSTANT)
    Q_PROPERTY(QColor fieldFill MEMBER fieldFill CONSTANT)
    Q_PROPERTY(QColor fieldBorder MEMBER fieldBorder CONSTANT)
    Q_PROPERTY(QColor alarmRed MEMBER alarmRed CONSTANT)
    Q_PROPERTY(QColor statusGreen MEMBER statusGreen CONSTANT)
    Q_PROPERTY(QColor backgroundTop MEMBER backgroundTop CONSTANT)
    Q_PROPERTY(QColor backgroundMiddle MEMBER backgroundMiddle CONSTANT)
    Q_PROPERTY(QColor backgroundBottom MEMBER backgroundBottom CONSTANT)
public:
    QColor brandStart{0xFF6366F1};       // indigo
    QColor brandEnd{0xFF22D3EE};         // cyan
    QColor windowBackground{0xFF0B1023};
    QColor lightText{0xFFE8ECF8};
    QColor mutedText{0xFF8B96BB};        // also field labels and field icons
    QColor hintText{0xFF5C6790};
    QColor fieldFill{0xFF162040};
    QColor fieldBorder{0xFF2A3560};
    QColor alarmRed{0xFFF43F5E};         // errors, expired plan, connected button
    QColor statusGreen{0xFF34D399};
    // The vertical gradient behind every screen.
    QColor backgroundTop{0xFF0F1730};
    QColor backgroundMiddle{0xFF0B1023};
    QColor backgroundBottom{0xFF0A0E20};
};

// A text style: the font, and a colour unless the style takes the colour of
// its surroundings.
struct TextStyle {
    Q_GADGET
    QML_VALUE_TYPE(textStyle)
    QML_UNCREATABLE("Part of the theme")
    Q_PROPERTY(QFont font MEMBER font CONSTANT)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(bool hasColor READ hasColor CONSTANT)
public:
    QFont font;
    QColor color; // invalid: inherits
    bool hasColor() const { return color.isValid(); }
};

// How text input fields look.
struct InputDecoration {
    Q_GADGET
    QML_VALUE_TYPE(inputDecoration)
    QML_UNCREATABLE("Part of the theme")
    Q_PROPERTY(QColor fillColor MEMBER fillColor CONSTANT)
    Q_PROPERTY(bool dense MEMBER dense CONSTANT)
    Q_PROPERTY(qreal paddingHorizontal MEMBER paddingHorizontal CONSTANT)
    Q_PROPERTY(qreal paddingVertical MEMBER paddingVertical CONSTANT)
    Q_PROPERTY(qreal radius MEMBER radius CONSTANT)
    Q_PROPERTY(QColor enabledBorderColor MEMBER enabledBorderColor CONSTANT)
    Q_PROPERTY(qreal enabledBorderWidth MEMBER enabledBorderWidth CONSTANT)
    Q_PROPERTY(QColor focusedBorderColor MEMBER focusedBorderColor CONSTANT)
    Q_PROPERTY(qreal focusedBorderWidth MEMBER focusedBorderWidth CONSTANT)
    Q_PROPERTY(QFont labelFont MEMBER labelFont CONSTANT)
    Q_PROPERTY(QColor labelColor MEMBER labelColor CONSTANT)
    Q_PROPERTY(bool labelFloats MEMBER labelFloats CONSTANT)
    Q_PROPERTY(QFont hintFont MEMBER hintFont CONSTANT)
    Q_PROPERTY(QColor hintColor MEMBER hintColor CONSTANT)
    Q_PROPERTY(QColor iconColor MEMBER iconColor CONSTANT)
    Q_PROPERTY(QColor cursorColor MEMBER cursorColor CONSTANT)
public:
    QColor fillColor;
    bool dense = true;
    qreal paddingHorizontal = 14;
    qreal paddingVertical = 10;
    qreal radius = 12;
    // The plain border has no line; an enabled field one of these, the
    // focused field the other.
    QColor enabledBorderColor;
    qreal enabledBorderWidth = 1;
    QColor focusedBorderColor;
    qreal focusedBorderWidth = 1.5;
    QFont labelFont;
    QColor labelColor;
    bool labelFloats = true; // above the field when it has focus or content
    QFont hintFont;
    QColor hintColor;
    QColor iconColor;
    QColor cursorColor;
};

// The Material 3 dark colour scheme generated from the brand indigo.
struct ColorScheme {
    Q_GADGET
    QML_VALUE_TYPE(colorScheme)
    QML_UNCREATABLE("Part of the theme")
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer CONSTANT)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer CONSTANT)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer CONSTANT)
    Q_PROPERTY(QColor tertiary MEMBER tertiary CONSTANT)
    Q_PROPERTY(QColor onTertiary MEMBER onTertiary CONSTANT)
    Q_PROPERTY(QColor tertiaryContainer MEMBER tertiaryContainer CONSTANT)
    Q_PROPERTY(QColor onTertiaryContainer MEMBER onTertiaryContainer CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor onError MEMBER onError CONSTANT)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer CONSTANT)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor onBackground MEMBER onBackground CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor surfaceVariant MEMBER surfaceVariant CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor outline MEMBER outline CONSTANT)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant CONSTANT)
    Q_PROPERTY(QColor shadow MEMBER shadow CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface CONSTANT)
    Q_PROPERTY(QColor inverseOnSurface MEMBER inverseOnSurface CONSTANT)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary CONSTANT)
public:
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor background, onBackground, surface, onSurface;
    QColor surfaceVariant, onSurfaceVariant, outline, outlineVariant;
    QColor shadow, scrim, inverseSurface, inverseOnSurface, inversePrimary;

    // The dark scheme of the given seed; only the brand seed 0xFF6366F1 is
    // tabulated (see tools/theme).
    static ColorScheme dark();
};

// Everything the one look of the program is made of.
struct ThemeData {
    bool dark = true;
    QString fontFamily;
    ThemeColors colors;
    QColor scaffoldBackground;
    QColor cursorColor;
    TextStyle titleLarge;
    TextStyle bodyLarge;
    TextStyle bodyMedium;
    TextStyle labelLarge;
    InputDecoration input;
    ColorScheme scheme;
    // The feedback of pressable controls: a white veil at these opacities
    // while the pointer is over one and while it is pressed, and a ring in
    // focusRing around the one with the keyboard's focus.
    qreal hoverOpacity = 0.08;
    qreal pressedOpacity = 0.18;
    QColor focusRing;
    // A Latin family for text that the CJK family draws full-width, such as
    // a password field's dots.
    QString latinFontFamily;
};

// "Segoe UI" where it is installed, else a common Latin sans-serif, else the
// toolkit's default.
QString latinFontFamily();

// "Microsoft YaHei" where it is installed, else a CJK font that is, else the
// toolkit's default.
QString themeFontFamily();

ThemeData buildTheme();

// The theme as QML sees it: `Theme.colors.brandStart`, `Theme.titleLarge.font`.
// One per QML engine: the one the application root built and left on the
// engine under EngineProperty, else one built when the engine first needs it
// (tests, tools).
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(ThemeColors colors READ colors CONSTANT)
    Q_PROPERTY(QColor scaffoldBackground READ scaffoldBackground CONSTANT)
    Q_PROPERTY(QColor cursorColor READ cursorColor CONSTANT)
    Q_PROPERTY(TextStyle titleLarge READ titleLarge CONSTANT)
    Q_PROPERTY(TextStyle bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(TextStyle bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(TextStyle labelLarge READ labelLarge CONSTANT)
    Q_PROPERTY(InputDecoration input READ input CONSTANT)
    Q_PROPERTY(ColorScheme scheme READ scheme CONSTANT)
    Q_PROPERTY(qreal hoverOpacity READ hoverOpacity CONSTANT)
    Q_PROPERTY(qreal pressedOpacity READ pressedOpacity CONSTANT)
    Q_PROPERTY(QColor focusRing READ focusRing CONSTANT)
    Q_PROPERTY(QString latinFontFamily READ latinFontFamily CONSTANT)

public:
    static constexpr auto EngineProperty = "_brivaneTheme";

    explicit Theme(ThemeData data, QObject *parent = nullptr);
    static Theme *create(QQmlEngine *engine, QJSEngine *);

    const ThemeData &data() const { return _data; }
    bool dark() const { return _data.dark; }
    QString fontFamily() const { return _data.fontFamily; }
    ThemeColors colors() const { return _data.colors; }
    QColor scaffoldBackground() const { return _data.scaffoldBackground; }
    QColor cursorColor() const { return _data.cursorColor; }
    TextStyle titleLarge() const { return _data.titleLarge; }
    TextStyle bodyLarge() const { return _data.bodyLarge; }
    TextStyle bodyMedium() const { return _data.bodyMedium; }
    TextStyle labelLarge() const { return _data.labelLarge; }
    InputDecoration input() const { return _data.input; }
    ColorScheme scheme() const { return _data.scheme; }
    qreal hoverOpacity() const { return _data.hoverOpacity; }
    qreal pressedOpacity() const { return _data.pressedOpacity; }
    QColor focusRing() const { return _data.focusRing; }
    QString latinFontFamily() const { return _data.latinFontFamily; }

    // Sets the program's default font and the Material style of Qt Quick
    // Controls (dark, with the scheme's colours). Before any QML is loaded.
    static void applyToApplication(const ThemeData &theme);

private:
    ThemeData _data;
};
