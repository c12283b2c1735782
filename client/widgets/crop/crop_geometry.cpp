/*
 * Converts between three spaces: picture pixels, the box the picture is fitted into, and the
 * window the box is seen through. The fit scale and the picture's rectangle link the first two;
 * the view transform links the last two. A view is first brought into range by clamped(), then
 * cropSquare() runs it backwards to find the picture pixels under the window. Nothing is stored,
 * so results depend on the arguments alone.
 */
#include "widgets/crop/crop_geometry.h"

#include <QLineF>
#include <algorithm>
#include <cmath>

namespace CropGeometry {

// Both sides must be above zero, since they are divisors. A 640 × 320 picture gives min(0.5, 1) =
// 0.5 and is drawn 320 × 160.
qreal fitScale(QSizeF picture) {
    return std::min(kWindow / picture.width(), kWindow / picture.height());
}

QRectF pictureRect(QSizeF picture) {
    const qreal s = fitScale(picture);
    const QSizeF drawn = picture * s;
    return QRectF(QPointF((kWindow - drawn.width()) / 2, (kWindow - drawn.height()) / 2), drawn);
}

QMarginsF boundary(std::optional<QSizeF> picture) {
    if (!picture)
        return QMarginsF(kOverscroll, kOverscroll, kOverscroll, kOverscroll);
    const QRectF drawn = pictureRect(*picture);
    // The blank band beside the fitted picture is added to the overscroll: 640 × 320 leaves bands
    // of 80 above and below, so the margins are 100 sideways and 180 vertically.
    const qreal horizontal = drawn.left() + kOverscroll;
    const qreal vertical = drawn.top() + kOverscroll;
    return QMarginsF(horizontal, vertical, horizontal, vertical);
}

qreal scaleOf(const QTransform& view) {
    const qreal x = std::hypot(view.m11(), view.m12());
    const qreal y = std::hypot(view.m21(), view.m22());
    return std::max(x, y);
}

QTransform centered(const QTransform& view) {
    const qreal k = scaleOf(view);
    // Solves k * 160 + shift = 160, so the middle maps to itself; for k = 2 the shift is -160.
    const qreal shift = kWindow / 2 - kWindow / 2 * k;
    return QTransform(k, 0, 0, k, shift, shift);
}

namespace {

// The shift along one axis that keeps the window [0, kWindow] inside the content span
// [low, high] (window coordinates), or centres it there when the span is shorter.
qreal clampShift(qreal low, qreal high) {
    // This case must come first: a span shorter than the window cannot cover both edges, and the
    // tests below would align just one of them.
    if (high - low <= kWindow)
        return kWindow / 2 - (low + high) / 2;
    if (low > 0)
        return -low;
    if (high < kWindow)
        return kWindow - high;
    return 0;
}

} // namespace

QTransform clamped(const QTransform& view, std::optional<QSizeF> picture) {
    // The viewer only ever scales uniformly and translates. A zoom out of range is
    // brought back about the window's centre, so what lies there stays there.
    const qreal current = scaleOf(view);
    // Written negated so that NaN is caught along with zero, which would otherwise divide the step
    // below.
    if (!(current > 0))
        return QTransform();
    const qreal k = std::clamp(current, kMinScale, kMaxScale);
    const qreal middle = kWindow / 2;
    const qreal step = k / current;
    // Scales the offset's distance from the middle by the same step as the zoom. With scale 8 and
    // dx -1120, the step is 0.5 and dx becomes -480; box point 160 lands on 160 both times.
    const qreal dx = middle + (view.dx() - middle) * step;
    const qreal dy = middle + (view.dy() - middle) * step;
    const QTransform result(k, 0, 0, k, dx, dy);
    const QRectF content = QRectF(0, 0, kWindow, kWindow).marginsAdded(boundary(picture));
    const QRectF mapped = result.mapRect(content);
    return QTransform(k, 0, 0, k, dx + clampShift(mapped.left(), mapped.right()),
                      dy + clampShift(mapped.top(), mapped.bottom()));
}

std::optional<Square> cropSquare(const QTransform& view, QSizeF picture) {
    if (picture.isEmpty())
        return std::nullopt;
    bool invertible = false;
    const QTransform inverse = view.inverted(&invertible);
    if (!invertible)
        return std::nullopt;
    const qreal w = picture.width();
    const qreal h = picture.height();
    const qreal s = fitScale(picture);
    const QPointF c = inverse.map(QPointF(kWindow / 2, kWindow / 2));
    const QPointF t = inverse.map(QPointF(kWindow / 2, 0));
    const QPointF b = inverse.map(QPointF(kWindow / 2, kWindow));
    const QPointF l = inverse.map(QPointF(0, kWindow / 2));
    const QPointF r = inverse.map(QPointF(kWindow, kWindow / 2));

    // Dividing by the fit scale turns box units into picture pixels, and w and h cap the square to
    // the picture. An untouched view of 640 × 320 spans 640 across, is capped to 320 and yields x
    // = 160, y = 0.
    const qreal side = std::min({std::abs(r.x() - l.x()) / s, std::abs(t.y() - b.y()) / s, w, h});
    qreal x = std::max<qreal>(0, (c.x() - (kWindow - w * s) / 2) / s - side / 2);
    qreal y = std::max<qreal>(0, (c.y() - (kWindow - h * s) / 2) / s - side / 2);
    // The side is at most w, so pulling the square back from the right edge cannot push x below
    // zero, apart from rounding.
    if (x + side > w)
        x = w - side;
    if (y + side > h)
        y = h - side;
    if (!(side > 0) || x < 0 || y < 0)
        return std::nullopt;
    return Square{x, y, side};
}

} // namespace CropGeometry
