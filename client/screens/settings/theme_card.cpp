/*
 * Shows the dark theme as a switch that mirrors AppTheme instead of keeping a state of its own. A
 * click on the switch, or on the card, which presses the switch, calls the theme's toggle; the
 * changed signal then brings control back to _show, which sets the switch, subtitle and colours.
 * Changes made elsewhere arrive by the same signal.
 */
#include "screens/settings/theme_card.h"

#include "screens/settings/toggle_switch.h"
#include "theme/colour_tokens.h"
#include "theme/stylesheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

ThemeCard::ThemeCard(AppTheme& theme, QWidget* parent)
    : QFrame(parent), _theme(theme), _title(new QLabel(QStringLiteral("Тёмная тема"))),
      _subtitle(new QLabel), _switch(new ToggleSwitch) {
    setProperty("card", true);
    _title->setObjectName(QStringLiteral("themeTitle"));
    _subtitle->setObjectName(QStringLiteral("themeSubtitle"));
    setCursor(Qt::PointingHandCursor);
    _switch->setAccessibleName(_title->text());
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->addLayout(texts, 1);
    row->addWidget(_switch, 0, Qt::AlignVCenter);

    // The theme changes once per user action; the switch then shows the new state.
    connect(_switch, &QAbstractButton::clicked, this, [this](bool on) {
        if (on != _theme.isDark())
            _theme.toggle();
        else
            _show();
    });
    connect(&_theme, &AppTheme::changed, this, &ThemeCard::_show);
    _show();
}

void ThemeCard::mousePressEvent(QMouseEvent* event) {
    // Taken, so the release comes here too.
    event->setAccepted(event->button() == Qt::LeftButton);
}

// The press has to end inside the card: dragging off before letting go cancels it. click() flips
// the switch and emits clicked, so both ways in share one handler.
void ThemeCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        _switch->click();
    QFrame::mouseReleaseEvent(event);
}

void ThemeCard::_show() {
    const Palette p = _theme.palette();
    const bool dark = _theme.isDark();
    {
        // setChecked emits toggled on a change; the blocker keeps this sync from looking like a
        // user's action to listeners of that signal.
        const QSignalBlocker quiet(_switch);
        _switch->setChecked(dark);
    }
    _subtitle->setText(dark ? QStringLiteral("Включено") : QStringLiteral("Выключено"));
    _switch->setLook({p.accent, withOpacity(p.mutedText, 0.45),
                      dark ? p.textColor : tokens::colour(tokens::white)});
}
