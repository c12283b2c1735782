#pragma once

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <optional>

// The arithmetic of the avatar crop window. The viewer shows a picture of w × h pixels
// drawn whole and centred ("contain") into a kWindow × kWindow box; the view transform
// maps box coordinates to window coordinates.
namespace CropGeometry {

constexpr qreal kWindow = 320;
constexpr qreal kMinScale = 0.5;
constexpr qreal kMaxScale = 4.0;
// How far past the picture's edges the window may be moved.
constexpr qreal kOverscroll = 100;

// The square of the picture under the window, in picture pixels.
struct Square {
    qreal x = 0;
    qreal y = 0;
    qreal side = 0;
    bool operator==(const Square&) const = default;
};

// The scale that fits the picture whole into the box.
qreal fitScale(QSizeF picture);
// Where the picture lies inside the box.
QRectF pictureRect(QSizeF picture);
// How far the content may move past the window's edges; 100 on every side while
// there is no picture yet.
QMarginsF boundary(std::optional<QSizeF> picture);
// The largest scale factor on either axis.
qreal scaleOf(const QTransform& view);
// `view` re-centred: the same zoom, the middle of the box under the window's centre.
QTransform centered(const QTransform& view);
// `view` brought within the zoom range and the boundary: the window stays inside the
// content grown by the margins, and is centred on an axis where it is larger.
QTransform clamped(const QTransform& view, std::optional<QSizeF> picture);
// The square under the window for `view`; none when the view cannot be inverted or no
// square fits.
std::optional<Square> cropSquare(const QTransform& view, QSizeF picture);

} // namespace CropGeometry
