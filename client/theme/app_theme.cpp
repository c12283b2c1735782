/*
 * Builds the dark and light palettes from shared colour tokens and switches between them. Palettes
 * are returned by value, so a screen holding one must ask again after `changed`.
 */
#include "theme/app_theme.h"

#include "theme/colour_tokens.h"

Palette Palette::dark() {
    using namespace tokens;
    return {
        .pageBackground = colour(ink),
        .panel = colour(slate),
        .raisedPanel = colour(graphite),
        .textColor = colour(linen),
        .mutedText = colour(ash),
        .accent = colour(amber),
        .divider = colour(amberLine),
        .errorRed = colour(red),
        .successGreen = colour(green),
    };
}

Palette Palette::light() {
    using namespace tokens;
    return {
        .pageBackground = colour(parchment),
        .panel = colour(cream),
        .raisedPanel = colour(sand),
        .textColor = colour(umber),
        .mutedText = colour(taupe),
        .accent = colour(brass),
        .divider = colour(shadowLine),
        .errorRed = colour(red),
        .successGreen = colour(green),
    };
}

void AppTheme::toggle() {
    // Flipped before the signal, so a listener that calls palette() at once gets the new colours.
    _isDark = !_isDark;
    Q_EMIT changed();
}
