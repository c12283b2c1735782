#include "theme/toolkit_theme.h"

#include "theme/stylesheet.h"

#include <QApplication>

namespace {
QColor argb(QRgb value) {
    return QColor::fromRgba(value);
}
} // namespace

ToolkitTheme ToolkitTheme::light() {
    ToolkitTheme t;
    t.isDark = false;
    t.primary = argb(0xFFC89050);
    t.onPrimary = Qt::white;
    t.secondary = argb(0xFFA07040);
    t.onSecondary = Qt::black;
    t.error = argb(0xFFB00020);
    t.onError = Qt::white;
    t.surface = argb(0xFFF0ECE0);
    t.onSurface = Qt::black;
    t.background = Qt::white;
    t.onBackground = Qt::black;
    t.screenBackground = argb(0xFFF0ECE0);
    t.appBarBackground = argb(0xFFFAF5EA);
    t.appBarForeground = argb(0xFF3A3028);
    t.inputFill = argb(0xFFFAF5EA);
    t.inputHint = argb(0xFF8A7A66);
    t.card = argb(0xFFFAF5EA);
    t.divider = argb(0x20000000);
    return t;
}

ToolkitTheme ToolkitTheme::dark() {
    ToolkitTheme t;
    t.isDark = true;
    t.primary = argb(0xFFC89050);
    t.onPrimary = Qt::black;
    t.secondary = argb(0xFFA07040);
    t.onSecondary = Qt::black;
    t.error = argb(0xFFCF6679);
    t.onError = Qt::black;
    t.surface = argb(0xFF0E1015);
    t.onSurface = Qt::white;
    t.background = argb(0xFF121212);
    t.onBackground = Qt::white;
    t.screenBackground = argb(0xFF0E1015);
    t.appBarBackground = argb(0xFF1E2026);
    t.appBarForeground = argb(0xFFD4CFC8);
    t.inputFill = argb(0xFF1E2026);
    t.inputHint = argb(0xFF7A7A82);
    t.card = argb(0xFF1E2026);
    t.divider = argb(0x1FC89050);
    t.bottomSheet = argb(0xFF262830);
    return t;
}

QPalette ToolkitTheme::palette() const {
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, screenBackground);
        p.setColor(group, QPalette::WindowText, onBackground);
        p.setColor(group, QPalette::Base, inputFill);
        p.setColor(group, QPalette::AlternateBase, card);
        p.setColor(group, QPalette::Text, onSurface);
        p.setColor(group, QPalette::PlaceholderText, inputHint);
        p.setColor(group, QPalette::Button, surface);
        p.setColor(group, QPalette::ButtonText, onSurface);
        p.setColor(group, QPalette::BrightText, error);
        p.setColor(group, QPalette::Highlight, primary);
        p.setColor(group, QPalette::HighlightedText, onPrimary);
        p.setColor(group, QPalette::Link, primary);
        p.setColor(group, QPalette::LinkVisited, secondary);
        p.setColor(group, QPalette::ToolTipBase, card);
        p.setColor(group, QPalette::ToolTipText, onSurface);
        p.setColor(group, QPalette::Light, surface.lighter(150));
        p.setColor(group, QPalette::Midlight, surface.lighter(125));
        p.setColor(group, QPalette::Mid, divider);
        p.setColor(group, QPalette::Dark, surface.darker(150));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    QColor disabledText = onSurface;
    disabledText.setAlphaF(0.38f);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

void applyToolkitTheme(const ToolkitTheme& theme) {
    QApplication::setPalette(theme.palette());
    qApp->setStyleSheet(appStyleSheet(theme));
}
