/*
 * Paints a checkable button as a switch. The checked state and the click handling come from
 * QAbstractButton; this class adds a fixed size, colours set through setLook, and a paint order of
 * track, halo, shadow and thumb, where later shapes cover earlier ones. Nothing is animated: the
 * thumb jumps between the two ends.
 */
#include "screens/settings/toggle_switch.h"

#include "theme/colour_tokens.h"
#include "theme/stylesheet.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kTrackWidth = 40;
constexpr int kTrackHeight = 16;
constexpr int kThumb = 22;
constexpr int kFocusRing = 3;
} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Repaints on enter and leave, which the hover halo depends on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToggleSwitch::setLook(const Look& look) {
    _look = look;
    update();
}

QSize ToggleSwitch::sizeHint() const {
    // 57 by 32 pixels: 40 + 11 + 6 wide, 22 + 6 + 4 high. The halo is 28 across and reaches 6 past
    // the track's end, which fits.
    return {kTrackWidth + kThumb / 2 + 2 * kFocusRing, kThumb + 2 * kFocusRing + 4};
}

bool ToggleSwitch::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const bool on = isChecked();
    const QRectF track(QPointF((width() - kTrackWidth) / 2.0, (height() - kTrackHeight) / 2.0),
                       QSizeF(kTrackWidth, kTrackHeight));
    QColor trackColor = on ? _look.on : _look.offTrack;
    if (on)
        trackColor.setAlphaF(0.5f);
    p.setBrush(trackColor);
    p.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);

    // The centre sits 8 in from the track's end: at width 57 the track runs from 8.5 to 48.5,
    // giving 40.5 on and 16.5 off.
    const qreal cx = on ? track.right() - kTrackHeight / 2.0 : track.left() + kTrackHeight / 2.0;
    const QPointF centre(cx, track.center().y());
    if (hasFocus() || underMouse()) {
        QColor halo = on ? _look.on : _look.offThumb;
        halo.setAlphaF(hasFocus() ? 0.24f : 0.12f);
        p.setBrush(halo);
        p.drawEllipse(centre, kThumb / 2.0 + kFocusRing, kThumb / 2.0 + kFocusRing);
    }
    // A faint shadow lifts the thumb off the track, as on a physical switch.
    p.setBrush(withOpacity(tokens::colour(tokens::black), 0.24));
    p.drawEllipse(centre + QPointF(0, 1), kThumb / 2.0, kThumb / 2.0);
    p.setBrush(on ? _look.on : _look.offThumb);
    p.drawEllipse(centre, kThumb / 2.0, kThumb / 2.0);
}
