#pragma once

#include "theme/app_theme.h"

#include <QColor>
#include <QPalette>
#include <optional>

// The toolkit defaults for everything a screen does not colour itself: one value
// set for the light and one for the dark theme.
struct ToolkitTheme {
    bool isDark = false;
    QColor primary, onPrimary;
    QColor secondary, onSecondary;
    QColor error, onError;
    QColor surface, onSurface;
    QColor background, onBackground;
    QColor screenBackground;
    QColor appBarBackground, appBarForeground;
    int appBarTitleSize = 16;
    QColor inputFill, inputHint;
    QColor card;
    QColor divider;
    std::optional<QColor> bottomSheet; // none: the toolkit's default surface
    Palette roles;                     // the palette the screens' surfaces take

    static ToolkitTheme light();
    static ToolkitTheme dark();
    static ToolkitTheme forMode(bool isDark) { return isDark ? dark() : light(); }

    QPalette palette() const;
};

// Makes `theme` the application's palette and style sheet.
void applyToolkitTheme(const ToolkitTheme& theme);
