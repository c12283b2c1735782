/*
 * Fills the widget with one colour, rounding the top corners by 24 pixels and leaving the bottom
 * ones square.
 */
#include "screens/voice/control_panel.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr qreal kRadius = 24;
} // namespace

ControlPanel::ControlPanel(const QColor& fill, QWidget* parent) : QWidget(parent), _fill(fill) {}

void ControlPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath path;
    path.moveTo(r.left(), r.bottom() + 1);
    path.lineTo(r.left(), r.top() + kRadius);
    // The corner itself is the control point, so the curve leaves the left side and joins the top
    // edge without a kink.
    path.quadTo(r.left(), r.top(), r.left() + kRadius, r.top());
    path.lineTo(r.right() + 1 - kRadius, r.top());
    path.quadTo(r.right() + 1, r.top(), r.right() + 1, r.top() + kRadius);
    path.lineTo(r.right() + 1, r.bottom() + 1);
    path.closeSubpath();
    p.fillPath(path, _fill);
}
