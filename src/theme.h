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
    Q_PROPERTY(QColor brandStart MEMBER brandStart CONSTANT FINAL)
    Q_PROPERTY(QColor brandEnd MEMBER brandEnd CONSTANT FINAL)
    Q_PROPERTY(QColor windowBackground MEMBER windowBackground CONSTANT FINAL)
    Q_PROPERTY(QColor lightText MEMBER lightText CONSTANT FINAL)
    Q_PROPERTY(QColor mutedText MEMBER mutedText CONSTANT FINAL)
    Q_PROPERTY(QColor hintText MEMBER hintText CONSTANT FINAL)
    Q_PROPERTY(QColor fieldFill MEMBER fieldFill CONSTANT FINAL)
    Q_PROPERTY(QColor fieldBorder MEMBER fieldBorder CONSTANT FINAL)
    Q_PROPERTY(QColor alarmRed MEMBER alarmRed CONSTANT FINAL)
    Q_PROPERTY(QColor statusGreen MEMBER statusGreen CONSTANT FINAL)
    Q_PROPERTY(QColor backgroundTop MEMBER backgroundTop CONSTANT FINAL)
    Q_PROPERTY(QColor backgroundMiddle MEMBER backgroundMiddle CONSTANT FINAL)
    Q_PROPERTY(QColor backgroundBottom MEMBER backgroundBottom CONSTANT FINAL)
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
    Q_PROPERTY(QFont font MEMBER font CONSTANT FINAL)
    Q_PROPERTY(QColor color MEMBER color CONSTANT FINAL)
    Q_PROPERTY(bool hasColor READ hasColor CONSTANT FINAL)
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
    Q_PROPERTY(QColor fillColor MEMBER fillColor CONSTANT FINAL)
    Q_PROPERTY(bool dense MEMBER dense CONSTANT FINAL)
    Q_PROPERTY(qreal paddingHorizontal MEMBER paddingHorizontal CONSTANT FINAL)
    Q_PROPERTY(qreal paddingVertical MEMBER paddingVertical CONSTANT FINAL)
    Q_PROPERTY(qreal radius MEMBER radius CONSTANT FINAL)
    Q_PROPERTY(QColor enabledBorderColor MEMBER enabledBorderColor CONSTANT FINAL)
    Q_PROPERTY(qreal enabledBorderWidth MEMBER enabledBorderWidth CONSTANT FINAL)
    Q_PROPERTY(QColor focusedBorderColor MEMBER focusedBorderColor CONSTANT FINAL)
    Q_PROPERTY(qreal focusedBorderWidth MEMBER focusedBorderWidth CONSTANT FINAL)
    Q_PROPERTY(QFont labelFont MEMBER labelFont CONSTANT FINAL)
    Q_PROPERTY(QColor labelColor MEMBER labelColor CONSTANT FINAL)
    Q_PROPERTY(bool labelFloats MEMBER labelFloats CONSTANT FINAL)
    Q_PROPERTY(QFont hintFont MEMBER hintFont CONSTANT FINAL)
    Q_PROPERTY(QColor hintColor MEMBER hintColor CONSTANT FINAL)
    Q_PROPERTY(QColor iconColor MEMBER iconColor CONSTANT FINAL)
    Q_PROPERTY(QColor cursorColor MEMBER cursorColor CONSTANT FINAL)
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
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT FINAL)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT FINAL)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT FINAL)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT FINAL)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor tertiary MEMBER tertiary CONSTANT FINAL)
    Q_PROPERTY(QColor onTertiary MEMBER onTertiary CONSTANT FINAL)
    Q_PROPERTY(QColor tertiaryContainer MEMBER tertiaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor onTertiaryContainer MEMBER onTertiaryContainer CONSTANT FINAL)
    Q_PROPERTY(QColor error MEMBER error CONSTANT FINAL)
    Q_PROPERTY(QColor onError MEMBER onError CONSTANT FINAL)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer CONSTANT FINAL)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer CONSTANT FINAL)
    Q_PROPERTY(QColor background MEMBER background CONSTANT FINAL)
    Q_PROPERTY(QColor onBackground MEMBER onBackground CONSTANT FINAL)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT FINAL)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT FINAL)
    Q_PROPERTY(QColor surfaceVariant MEMBER surfaceVariant CONSTANT FINAL)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant CONSTANT FINAL)
    Q_PROPERTY(QColor outline MEMBER outline CONSTANT FINAL)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant CONSTANT FINAL)
    Q_PROPERTY(QColor shadow MEMBER shadow CONSTANT FINAL)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT FINAL)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface CONSTANT FINAL)
    Q_PROPERTY(QColor inverseOnSurface MEMBER inverseOnSurface CONSTANT FINAL)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary CONSTANT FINAL)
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
    Q_PROPERTY(bool dark READ dark CONSTANT FINAL)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT FINAL)
    Q_PROPERTY(ThemeColors colors READ colors CONSTANT FINAL)
    Q_PROPERTY(QColor scaffoldBackground READ scaffoldBackground CONSTANT FINAL)
    Q_PROPERTY(QColor cursorColor READ cursorColor CONSTANT FINAL)
    Q_PROPERTY(TextStyle titleLarge READ titleLarge CONSTANT FINAL)
    Q_PROPERTY(TextStyle bodyLarge READ bodyLarge CONSTANT FINAL)
    Q_PROPERTY(TextStyle bodyMedium READ bodyMedium CONSTANT FINAL)
    Q_PROPERTY(TextStyle labelLarge READ labelLarge CONSTANT FINAL)
    Q_PROPERTY(InputDecoration input READ input CONSTANT FINAL)
    Q_PROPERTY(ColorScheme scheme READ scheme CONSTANT FINAL)
    Q_PROPERTY(qreal hoverOpacity READ hoverOpacity CONSTANT FINAL)
    Q_PROPERTY(qreal pressedOpacity READ pressedOpacity CONSTANT FINAL)
    Q_PROPERTY(QColor focusRing READ focusRing CONSTANT FINAL)
    Q_PROPERTY(QString latinFontFamily READ latinFontFamily CONSTANT FINAL)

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
