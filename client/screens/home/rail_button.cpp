#include "screens/home/rail_button.h"

#include "services/avatar_loader.h"
#include "theme/colour_tokens.h"
#include "widgets/app_avatar.h"
#include "widgets/icons.h"
#include "widgets/unread_badge.h"

#include <QPainter>
#include <QPainterPath>

RailButton::RailButton(Shape shape, const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent), _shape(shape) {
    setFixedSize(kSide, kSide);
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

void RailButton::setFill(const QColor& fill) {
    _fill = fill;
    update();
}

void RailButton::setRing(const QColor& ring) {
    _ring = ring;
    update();
}

void RailButton::setGlyph(const QString& iconName, const QColor& color) {
    _iconName = iconName;
    _iconColor = color;
    update();
}

void RailButton::setLabel(const QString& text) {
    _label = text;
    update();
}

void RailButton::setAvatar(AvatarLoader& avatars, const QString& url, const QString& name,
                           int size) {
    if (_avatars != &avatars) {
        if (_avatars)
            disconnect(_avatars, nullptr, this, nullptr);
        _avatars = &avatars;
        connect(_avatars, &AvatarLoader::finished, this, [this](const QString& u) {
            if (u == _avatarUrl)
                update();
        });
    }
    _avatarUrl = url;
    _avatarName = name;
    _avatarSize = size;
    update();
}

void RailButton::setUnread(int count) {
    if (!_badge) {
        if (count <= 0)
            return;
        _badge = new UnreadBadge(this);
    }
    _badge->setCount(count);
    // Moved only when its width changed: a restack or a move repaints what lies under it.
    if (const QPoint corner(width() - _badge->width(), 0); _badge->pos() != corner)
        _badge->move(corner);
}

void RailButton::setBadgePalette(const Palette& palette) {
    if (!_badge)
        _badge = new UnreadBadge(this);
    _badge->restyle(palette);
}

void RailButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    if (_shape == Shape::Circle)
        shape.addEllipse(outer);
    else
        shape.addRoundedRect(outer, 14, 14);
    painter.fillPath(shape, _fill);
    if (underMouse() || hasFocus())
        painter.fillPath(shape, tokens::colour(hasFocus() ? tokens::focusLift : tokens::hoverLift));
    if (_ring.alpha() > 0) {
        painter.setPen(QPen(_ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
    if (_avatarSize > 0 && _avatars) {
        const qreal side = _avatarSize;
        paintAvatar(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                    *_avatars, _avatarUrl, _avatarName);
    } else if (!_iconName.isEmpty()) {
        const int size = 24;
        painter.drawPixmap((width() - size) / 2, (height() - size) / 2,
                           iconPixmap(_iconName, _iconColor, size));
    } else if (!_label.isEmpty()) {
        QFont font = painter.font();
        font.setPixelSize(18);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.setPen(tokens::colour(tokens::onAccent));
        painter.drawText(rect(), Qt::AlignCenter, _label);
    }
}
