#pragma once

#include <QColor>
#include <QPushButton>

// A flat button that is just its (coloured) text, optionally after an icon. Its
// accessible name is its text.
class TextButton : public QPushButton {
    Q_OBJECT
public:
    TextButton(const QString& text, QWidget* parent = nullptr, QString iconName = {});
    // `focusColor`: the text while hovered or focused, for a colour too faint to read on
    // its own tint (a muted "Нет"); the text colour by default.
    void setColor(const QColor& color, const QColor& focusColor = {});

private:
    QString _iconName;
};
