#pragma once

#include <QColor>

// Every colour value of the application, written once. The palette roles, the toolkit
// themes and the painted gradients all derive from these; nothing else spells a colour.
namespace tokens {

// Swatches shared by several roles (ARGB).
inline constexpr QRgb amber = 0xFFC89050;      // dark accent, both themes' primary
inline constexpr QRgb bronze = 0xFFA07040;     // secondary, gradient ends
inline constexpr QRgb ink = 0xFF0E1015;        // dark page background and surface
inline constexpr QRgb slate = 0xFF1E2026;      // dark panel, app bar, field fill, card
inline constexpr QRgb graphite = 0xFF262830;   // dark raised panel, sheets, picture backing
inline constexpr QRgb parchment = 0xFFF0ECE0;  // light page background and surface
inline constexpr QRgb cream = 0xFFFAF5EA;      // light panel, app bar, field fill, card
inline constexpr QRgb sand = 0xFFF0E8D8;       // light raised panel
inline constexpr QRgb linen = 0xFFD4CFC8;      // dark text
inline constexpr QRgb umber = 0xFF3A3028;      // light text
inline constexpr QRgb ash = 0xFF7A7A82;        // dark muted text, the dialogs' cancel colour
inline constexpr QRgb taupe = 0xFF8A7A66;      // light muted text
inline constexpr QRgb brass = 0xFFB08840;      // light accent
inline constexpr QRgb amberLine = 0x1FC89050;  // dark divider
inline constexpr QRgb shadowLine = 0x20000000; // light divider
inline constexpr QRgb red = 0xFFEF4444;        // error notices, destructive actions
inline constexpr QRgb green = 0xFF4ADE80;      // success notices
inline constexpr QRgb voiceGreen = 0xFF22C55E; // the voice page's participant count
inline constexpr QRgb lightError = 0xFFB00020; // toolkit error, light
inline constexpr QRgb darkError = 0xFFCF6679;  // toolkit error, dark
inline constexpr QRgb nearBlack = 0xFF121212;  // toolkit background, dark
inline constexpr QRgb white = 0xFFFFFFFF;
inline constexpr QRgb black = 0xFF000000;
inline constexpr QRgb onAccent = white;          // text and glyphs on the accent, both themes
inline constexpr QRgb onBadge = white;           // the number on an unread badge, both themes
inline constexpr QRgb dialogScrim = 0x8A000000;  // behind a centred dialog (54 % black)
inline constexpr QRgb sheetScrim = 0x6E000000;   // behind a bottom sheet (43 % black)
inline constexpr QRgb pressedShade = 0x28000000; // over a pressed round button
inline constexpr QRgb accentRing = 0xA0FFFFFF;   // focus ring on an accent button
inline constexpr QRgb hoverLift = 0x14FFFFFF;    // over a hovered rail button
inline constexpr QRgb focusLift = 0x28FFFFFF;    // over a focused rail button
inline constexpr QRgb cropShade = 0x3C000000; // beside the crop picture until the theme colours it

inline QColor colour(QRgb value) {
    return QColor::fromRgba(value);
}

// A left-to-right two-stop fill.
struct Gradient {
    QColor start;
    QColor end;
};

// The own initial in chat and the send button: amber to bronze.
inline Gradient warmGradient() {
    return {colour(amber), colour(bronze)};
}
// An avatar without a picture: amber to amber at 70 % opacity.
inline Gradient avatarGradient() {
    QColor end = colour(amber);
    end.setAlphaF(0.7f);
    return {colour(amber), end};
}

} // namespace tokens
