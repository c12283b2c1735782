#pragma once

#include "theme/app_theme.h"

#include <QFrame>

class QLabel;
class ToggleSwitch;

// "Тёмная тема" with its switch and the state under the title. The switch (or a click
// anywhere on the card) toggles the theme; the card follows the theme, however it changes.
class ThemeCard : public QFrame {
    Q_OBJECT
public:
    explicit ThemeCard(AppTheme& theme, QWidget* parent = nullptr);

    ToggleSwitch* toggle() const { return _switch; }
    QLabel* subtitle() const { return _subtitle; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _show();

    AppTheme& _theme;
    QLabel* _title;
    QLabel* _subtitle;
    ToggleSwitch* _switch;
};
