#include "theme/app_theme.h"

Palette Palette::dark() {
    return {
        .pageBackground = QColor::fromRgba(0xFF0E1015),
        .panel = QColor::fromRgba(0xFF1E2026),
        .raisedPanel = QColor::fromRgba(0xFF262830),
        .textColor = QColor::fromRgba(0xFFD4CFC8),
        .mutedText = QColor::fromRgba(0xFF7A7A82),
        .accent = QColor::fromRgba(0xFFC89050),
        .divider = QColor::fromRgba(0x1FC89050),
        .errorRed = QColor::fromRgba(0xFFEF4444),
        .successGreen = QColor::fromRgba(0xFF4ADE80),
    };
}

Palette Palette::light() {
    return {
        .pageBackground = QColor::fromRgba(0xFFF0ECE0),
        .panel = QColor::fromRgba(0xFFFAF5EA),
        .raisedPanel = QColor::fromRgba(0xFFF0E8D8),
        .textColor = QColor::fromRgba(0xFF3A3028),
        .mutedText = QColor::fromRgba(0xFF8A7A66),
        .accent = QColor::fromRgba(0xFFB08840),
        .divider = QColor::fromRgba(0x20000000),
        .errorRed = QColor::fromRgba(0xFFEF4444),
        .successGreen = QColor::fromRgba(0xFF4ADE80),
    };
}

void AppTheme::toggle() {
    _isDark = !_isDark;
    Q_EMIT changed();
}
