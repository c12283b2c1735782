/*
 * Paints a round button with a caption and lets QAbstractButton handle clicks and keys. The owner
 * passes the whole appearance through setLook(), and sizeHint(), _circleRect() and paintEvent()
 * share the same diameter, gap and font metrics, so they must change together.
 */
#include "screens/voice/voice_control.h"

#include "theme/stylesheet.h"
#include "widgets/icons.h"

#include <QPainter>

namespace {
constexpr int kCaptionGap = 6;
constexpr int kCaptionPx = 12;
} // namespace

VoiceControl::VoiceControl(const QString& accessibleName, int diameter, QWidget* parent)
    : QAbstractButton(parent), _diameter(diameter) {
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The caption font is the widget's own font, so measuring and painting use the same metrics.
    QFont f = font();
    f.setPixelSize(kCaptionPx);
    setFont(f);
}

void VoiceControl::setLook(const QString& iconName, const QColor& color, const QString& caption,
                           const QColor& captionColor) {
    _icon = iconName;
    _color = color;
    _caption = caption;
    _captionColor = captionColor;
    // The accessible name stays fixed while the description carries the changing caption, such as
    // on or off.
    setAccessibleDescription(caption);
    update();
}

QSize VoiceControl::sizeHint() const {
    // The wider of circle and caption wins: with a diameter of 48, a 30-pixel caption gives 48 and
    // a 60-pixel one gives 68.
    const int width = std::max(_diameter, fontMetrics().horizontalAdvance(_caption) + 8);
    return {width, _diameter + kCaptionGap + fontMetrics().height()};
}

QRect VoiceControl::_circleRect() const {
    return {(width() - _diameter) / 2, 0, _diameter, _diameter};
}

void VoiceControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect circle = _circleRect();
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(_color, 0.15));
    p.drawEllipse(circle);
    if (hasFocus()) {
        p.setPen(QPen(withOpacity(_color, 0.6), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
    const int iconSize = qRound(_diameter * 0.45);
    const QPixmap glyph = iconPixmap(_icon, _color, iconSize, devicePixelRatioF());
    // QRect::center() rounds down, hence the + 1: for a diameter of 48 the icon is 22 and the
    // centre 23, so it starts at 13 and ends 13 before the far edge.
    p.drawPixmap(circle.center().x() - iconSize / 2 + 1, circle.center().y() - iconSize / 2 + 1,
                 glyph);
    p.setPen(_captionColor);
    p.drawText(QRect(0, _diameter + kCaptionGap, width(), fontMetrics().height()),
               Qt::AlignHCenter | Qt::AlignTop, _caption);
}
