/*
 * Defines the light and dark toolkit themes and installs one as the application's look. A theme
 * starts from the palette roles and then gets the colours that differ by mode. The result feeds
 * both a QPalette and the style sheet, so widgets without a matching rule still follow the theme.
 */
#include "theme/toolkit_theme.h"

#include "theme/app_theme.h"
#include "theme/colour_tokens.h"
#include "theme/stylesheet.h"

#include <QApplication>

namespace {

// The toolkit's defaults follow the palette roles where the two agree, so a theme is
// one set of roles plus the few toolkit-only values.
ToolkitTheme fromRoles(const Palette& p, bool isDark) {
    using namespace tokens;
    // Leaves onPrimary, error, onError, onSurface, background and onBackground as invalid colours,
    // so light() and dark() must each set all six.
    ToolkitTheme t;
    t.isDark = isDark;
    t.roles = p;
    // Taken from the token and not from the accent role, so both themes share one primary.
    t.primary = colour(amber);
    t.secondary = colour(bronze);
    t.onSecondary = colour(black);
    t.surface = p.pageBackground;
    t.screenBackground = p.pageBackground;
    t.appBarBackground = p.panel;
    t.appBarForeground = p.textColor;
    t.inputFill = p.panel;
    t.inputHint = p.mutedText;
    t.card = p.panel;
    t.divider = p.divider;
    return t;
}

} // namespace

ToolkitTheme ToolkitTheme::light() {
    using namespace tokens;
    ToolkitTheme t = fromRoles(Palette::light(), false);
    t.onPrimary = colour(white);
    t.error = colour(lightError);
    t.onError = colour(white);
    t.onSurface = colour(black);
    t.background = colour(white);
    t.onBackground = colour(black);
    return t;
}

ToolkitTheme ToolkitTheme::dark() {
    using namespace tokens;
    const Palette p = Palette::dark();
    ToolkitTheme t = fromRoles(p, true);
    t.onPrimary = colour(black);
    t.error = colour(darkError);
    t.onError = colour(black);
    t.onSurface = colour(white);
    t.background = colour(nearBlack);
    t.onBackground = colour(white);
    // Lifts sheets and menus off the page; light() leaves this empty and they take the surface
    // colour.
    t.bottomSheet = p.raisedPanel;
    return t;
}

QPalette ToolkitTheme::palette() const {
    QPalette p;
    // Every group is filled, Disabled included, so no role is left to Qt's own defaults for these
    // entries.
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
        // Bevel shades come from the surface: 150 multiplies its brightness by 1.5 in lighter()
        // and divides it by 1.5 in darker().
        p.setColor(group, QPalette::Light, surface.lighter(150));
        p.setColor(group, QPalette::Midlight, surface.lighter(125));
        p.setColor(group, QPalette::Mid, divider);
        p.setColor(group, QPalette::Dark, surface.darker(150));
        p.setColor(group, QPalette::Shadow, tokens::colour(tokens::black));
    }
    // Must follow the loop, which has just given the disabled group the normal text colours. The
    // 38 % matches the disabled button text in the style sheet.
    QColor disabledText = onSurface;
    disabledText.setAlphaF(0.38f);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

void applyToolkitTheme(const ToolkitTheme& theme) {
    // Needs a live QApplication.
    QApplication::setPalette(theme.palette());
    qApp->setStyleSheet(appStyleSheet(theme));
}
