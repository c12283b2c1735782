/*
 * Paints the mark from fixed coordinates on a square of 256 units, scaled to the area asked for.
 * The widget and logoImage() both go through paintLogoMark(), so they show the same design. The
 * painter's state is saved and restored around the drawing, which leaves the caller's transform,
 * pen and brush as they were.
 */
#include "widgets/logo_mark.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// Drawn on a 256-unit square; the icon file shipped with the package has the same design.
constexpr qreal kUnits = 256;
const QColor kTop(0xD8, 0xA0, 0x60);
const QColor kBottom(0xA0, 0x70, 0x40);
const QColor kBubble(0xFF, 0xFB, 0xF4);

// Linear per channel: at t = 0.55 a red of 216 going to 160 gives about 185.
QColor mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

} // namespace

void paintLogoMark(QPainter& painter, const QRectF& area) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(area.topLeft());
    // An area 64 wide scales by 0.25, so the 240-unit tile comes out 60 wide with a margin of 2.
    // An area that is not square stretches the mark.
    painter.scale(area.width() / kUnits, area.height() / kUnits);
    painter.setPen(Qt::NoPen);

    QLinearGradient tile(0, 0, 0, kUnits);
    tile.setColorAt(0, kTop);
    tile.setColorAt(1, kBottom);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(8, 8, 240, 240), 56, 56);

    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(50, 60, 156, 112), 30, 30);
    bubble.addPolygon(QPolygonF({QPointF(88, 160), QPointF(120, 160), QPointF(78, 200)}));
    // The tail overlaps the body between y = 160 and 172; the default odd-even rule would leave a
    // hole there.
    bubble.setFillRule(Qt::WindingFill);
    painter.setBrush(kBubble);
    painter.drawPath(bubble);

    painter.setBrush(mix(kTop, kBottom, 0.55));
    for (const qreal x : {96.0, 128.0, 160.0})
        painter.drawEllipse(QPointF(x, 116), 11, 11);
    painter.restore();
}

QImage logoImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintLogoMark(painter, QRectF(0, 0, size, size));
    return image;
}

LogoMark::LogoMark(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
}

void LogoMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintLogoMark(painter, QRectF(rect()));
}
