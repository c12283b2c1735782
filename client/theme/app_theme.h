#pragma once

#include <QColor>
#include <QObject>

// The palette roles screens pick their colours from.
struct Palette {
    QColor pageBackground;
    QColor panel;
    QColor raisedPanel;
    QColor textColor;
    QColor mutedText;
    QColor accent;
    QColor divider;
    QColor errorRed;
    QColor successGreen;

    static Palette dark();
    static Palette light();
};

// The user's choice between the dark and the light theme. Not persisted: every
// start is dark. `changed` fires exactly once per toggle.
class AppTheme : public QObject {
    Q_OBJECT
public:
    explicit AppTheme(QObject* parent = nullptr) : QObject(parent) {}

    bool isDark() const { return _isDark; }
    Palette palette() const { return _isDark ? Palette::dark() : Palette::light(); }
    void toggle();

Q_SIGNALS:
    void changed();

private:
    bool _isDark = true;
};
