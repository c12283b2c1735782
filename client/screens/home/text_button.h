#pragma once

#include <QColor>
#include <QPushButton>

// A flat button that is just its (coloured) text, optionally after an icon. Its
// accessible name is its text.
class TextButton : public QPushButton {
    Q_OBJECT
public:
    TextButton(const QString& text, QWidget* parent = nullptr, QString iconName = {});
    void setColor(const QColor& color);

private:
    QString _iconName;
};
