#pragma once

#include <QAbstractButton>

class AvatarLoader;
class AppAvatar;
class QLabel;

// The user's 100 avatar with the camera badge at its lower right; pressing it changes
// the picture.
class AvatarButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kAvatarSize = 100;

    explicit AvatarButton(AvatarLoader& avatars, QWidget* parent = nullptr);

    AppAvatar* avatar() const { return _avatar; }
    void setUser(const QString& url, const QString& name);
    // `backdrop`: the page behind, used for the thin ring that sets the badge apart.
    void setColors(const QColor& badge, const QColor& backdrop, const QColor& focusRing);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppAvatar* _avatar;
    QLabel* _badge;
    QColor _focusRing;
};
