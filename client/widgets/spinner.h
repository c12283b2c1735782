#pragma once

#include "theme/colour_tokens.h"

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// An indeterminate progress indicator: a painted arc that turns while shown.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr, int diameter = 20, qreal strokeWidth = 2.5);

    QColor color() const { return _color; }
    void setColor(const QColor& color);
    bool isSpinning() const;

    QSize sizeHint() const override { return {_diameter, _diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int _diameter;
    qreal _stroke;
    QColor _color = tokens::colour(tokens::onAccent);
    int _angle = 0;
    QVariantAnimation* _rotation;
};
