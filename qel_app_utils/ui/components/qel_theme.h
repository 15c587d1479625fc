#pragma once

#include <QColor>
#include <QFont>
#include <QString>

// Material 3 light scheme from the seed 0xFF673AB7, and the type scale.
struct QelColorScheme {
#define QEL_COLOR(name, argb) QColor name = QColor::fromRgba(argb);
#include "qel_app_utils/ui/components/qel_theme_colors.inc"
#undef QEL_COLOR
    // Hover/focus overlay on the primary surface (the toolkit's focus colour).
    QColor focus = QColor::fromRgba(0x1F000000);
    QColor cardColor = surfaceContainerLow;
};

enum class QelTextStyle {
    displayLarge,
    displayMedium,
    displaySmall,
    headlineLarge,
    headlineMedium,
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall,
};

class QWidget;

class QelTheme {
public:
    static const QelColorScheme& colors();
    // A font of the type scale (sizes in logical pixels).
    static QFont font(QelTextStyle style);
    // Applies palette, font and the shared style sheet to the whole application.
    static void apply();
    // "#rrggbb" or "rgba(...)" for style sheets.
    static QString css(const QColor& color);
    // The application style sheet (buttons, fields, cards, scroll bars).
    static QString styleSheet();
    // A page filled with the theme's background colour.
    static void fillBackground(QWidget* page);
};
