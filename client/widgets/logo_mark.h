#pragma once

#include <QWidget>

// The app's mark: an amber tile with a white speech bubble. Painted rather than decoded
// from a picture, so the first screen needs no image reader (which lists every decoder
// plugin on first use), and it stays sharp at any scale.
class LogoMark : public QWidget {
public:
    explicit LogoMark(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
