/*
 * Stacks an avatar and a round camera badge inside a square button that itself paints just the
 * keyboard focus ring. Both children let mouse events through, so a press on them reaches the
 * button and comes out as its clicked signal. setColors() redraws the badge and stores the ring
 * colour for paintEvent().
 */
#include "screens/profile/avatar_button.h"

#include "theme/colour_tokens.h"
#include "widgets/app_avatar.h"
#include "widgets/icons.h"

#include <QLabel>
#include <QPainter>

namespace {
constexpr int kRing = 4; // room for the focus ring around the avatar
constexpr int kBadge = 30;
constexpr int kBadgeIcon = 16;
// 100 + 2 * 4 = 108, so the ring has its own margin and does not cover the picture.
constexpr int kSide = AvatarButton::kAvatarSize + 2 * kRing;
} // namespace

AvatarButton::AvatarButton(AvatarLoader& avatars, QWidget* parent)
    : QAbstractButton(parent), _avatar(new AppAvatar(avatars, {}, {}, kAvatarSize, this)),
      _badge(new QLabel(this)) {
    setAccessibleName(QStringLiteral("Изменить аватар"));
    setToolTip(accessibleName());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(kSide, kSide);
    _avatar->move(kRing, kRing);
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    _badge->setFixedSize(kBadge, kBadge);
    // 4 + 100 - 30 = 74: the badge spans 74 to 104 and ends at the avatar's lower right corner.
    _badge->move(kRing + kAvatarSize - kBadge, kRing + kAvatarSize - kBadge);
    _badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    _badge->setAlignment(Qt::AlignCenter);
}

QSize AvatarButton::sizeHint() const {
    return {kSide, kSide};
}

void AvatarButton::setUser(const QString& url, const QString& name) {
    _avatar->setUser(url, name);
}

void AvatarButton::setColors(const QColor& badge, const QColor& backdrop, const QColor& focusRing) {
    _focusRing = focusRing;
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels but drawn in logical units: at a ratio of 1.5 the pixmap is 45 pixels
    // wide and the painter still counts to 30.
    QPixmap pixmap(QSize(kBadge, kBadge) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(backdrop, 2));
    painter.setBrush(badge);
    // Inset by half the pen's width of 2, so the outline is not cut at the pixmap's edge.
    painter.drawEllipse(QRectF(1, 1, kBadge - 2, kBadge - 2));
    const int inset = (kBadge - kBadgeIcon) / 2;
    painter.drawPixmap(inset, inset,
                       iconPixmap(QStringLiteral("photo_camera"), tokens::colour(tokens::onAccent),
                                  kBadgeIcon, ratio));
    painter.end();
    _badge->setPixmap(pixmap);
    // The label repaints itself; this refreshes the ring in case its colour changed.
    update();
}

void AvatarButton::paintEvent(QPaintEvent*) {
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(_focusRing, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
}
