#pragma once

#include <QColor>
#include <QPushButton>

// A flat button that is just its (coloured) text, optionally after an icon. Its
// accessible name is its text. Its colours follow its tone in the application style sheet.
class TextButton : public QPushButton {
    Q_OBJECT
public:
    enum class Tone {
        Accent, // an action
        Muted,  // a quiet way out ("Закрыть")
        Quiet,  // muted, in the text colour while hovered or focused (a "Нет")
        Cancel, // the dialogs' cancel grey in both themes, text colour while hovered or focused
        Danger, // a destructive answer
    };

    TextButton(const QString& text, QWidget* parent = nullptr, QString iconName = {});

    // `iconColor`: the icon's colour, for a button with an icon.
    void setTone(Tone tone, const QColor& iconColor = {});

private:
    QString _iconName;
};
