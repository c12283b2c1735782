#pragma once

#include "theme/app_theme.h"

#include <QAbstractButton>
#include <QColor>

class AvatarLoader;
class UnreadBadge;

// One 48 × 48 entry of the home rail: a circle or rounded square with a fill, an
// optional thin ring, and an icon, a short text or a user's avatar in the middle; an
// unread count in its corner when there is one.
class RailButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSide = 48;
    enum class Shape { Circle, RoundedSquare };

    RailButton(Shape shape, const QString& accessibleName, QWidget* parent = nullptr);

    void setFill(const QColor& fill);
    void setRing(const QColor& ring);
    void setGlyph(const QString& iconName, const QColor& color);
    void setLabel(const QString& text); // white, bold
    void setAvatar(AvatarLoader& avatars, const QString& url, const QString& name, int size);
    // The unread count in the top-right corner; hidden at 0.
    void setUnread(int count);
    void setBadgePalette(const Palette& palette);
    UnreadBadge* badge() const { return _badge; }

    const QString& label() const { return _label; }
    const QString& avatarName() const { return _avatarName; }
    const QString& avatarUrl() const { return _avatarUrl; }

    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shape _shape;
    QColor _fill = Qt::transparent;
    QColor _ring = Qt::transparent;
    QString _iconName;
    QColor _iconColor;
    QString _label;
    AvatarLoader* _avatars = nullptr;
    QString _avatarUrl;
    QString _avatarName;
    int _avatarSize = 0;
    UnreadBadge* _badge = nullptr;
};
