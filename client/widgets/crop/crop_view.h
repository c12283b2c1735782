#pragma once

#include "theme/colour_tokens.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QTransform>
#include <QWidget>
#include <optional>

class QLabel;
class Spinner;

// The pan-and-zoom viewer of the crop dialog: a 320 × 320 window clipped to its circle.
// A drag pans, the wheel or a pinch zooms (total scale 0.5 to 4), a double click
// re-centres. The arrow keys pan and + / − zoom for keyboard users.
class CropView : public QWidget {
    Q_OBJECT
public:
    enum class State { Decoding, Ready, Unreadable };

    explicit CropView(QWidget* parent = nullptr);

    State state() const { return _state; }
    // Size of the full picture in pixels, once decoded.
    std::optional<QSizeF> pictureSize() const { return _pictureSize; }
    // Maps the 320 box of the content to the window.
    const QTransform& viewTransform() const { return _view; }
    // Kept within the zoom range and the boundary.
    void setViewTransform(const QTransform& view);
    void center();

    // `preview` is drawn in place of a picture of `fullSize` pixels.
    void showPicture(QSize fullSize, const QImage& preview);
    void showUnreadable(const QString& message);
    // `disc`: the window where the picture does not reach.
    void setColors(const QColor& accent, const QColor& disc);

    QSize sizeHint() const override;

Q_SIGNALS:
    void viewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void _zoom(qreal factor, QPointF about);
    void _pan(QPointF delta);

    State _state = State::Decoding;
    QTransform _view;
    std::optional<QSizeF> _pictureSize;
    QImage _preview;
    QColor _disc = tokens::colour(tokens::cropShade);
    std::optional<QPointF> _dragFrom;
    Spinner* _spinner;
    QLabel* _message;
};
