#pragma once

#include <QImage>
#include <QWidget>

class QPainter;

// The app's mark: an amber tile with a white speech bubble. Painted rather than decoded
// from a picture, so the first screen needs no image reader (which lists every decoder
// plugin on first use), and it stays sharp at any scale.
class LogoMark : public QWidget {
public:
    explicit LogoMark(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The mark drawn into `area` of any painter (the tray and notification pictures too).
void paintLogoMark(QPainter& painter, const QRectF& area);
// The mark alone on a transparent square.
QImage logoImage(int size);
