#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

// One round control of the voice page: a circle of the colour at 15 % opacity, the icon
// centred in the colour at 45 % of the diameter, and the caption underneath. The whole
// area, caption included, takes the click.
class VoiceControl : public QAbstractButton {
    Q_OBJECT
public:
    VoiceControl(const QString& accessibleName, int diameter, QWidget* parent = nullptr);

    void setLook(const QString& iconName, const QColor& color, const QString& caption,
                 const QColor& captionColor);

    const QString& iconName() const { return _icon; }
    const QColor& color() const { return _color; }
    const QString& caption() const { return _caption; }
    int diameter() const { return _diameter; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect _circleRect() const;

    int _diameter;
    QString _icon;
    QColor _color;
    QString _caption;
    QColor _captionColor;
};
