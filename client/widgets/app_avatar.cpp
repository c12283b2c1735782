/*
 * Draws round avatars, either inside a painter supplied by a caller or as a widget. Each paint
 * asks the loader for the picture's current state: with no picture the name's initial is drawn,
 * otherwise the image, or a plain disc while that image is null. The widget repaints when the
 * loader reports its address as finished.
 */
#include "widgets/app_avatar.h"

#include "services/avatar_loader.h"
#include "widgets/initial_disc.h"

#include <QPainter>

namespace {

// Centres a square on the shorter side: a rectangle 100 by 40 gives a circle 40 wide that starts
// 30 from the left.
QRectF circleIn(const QRectF& rect) {
    const qreal side = qMin(rect.width(), rect.height());
    return QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
}

void paintPicture(QPainter& painter, const QRectF& circle, const QImage& image) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens::colour(tokens::graphite));
    painter.drawEllipse(circle);
    if (image.isNull())
        return;
    // The square picture as the brush of the circle keeps the edge antialiased.
    QBrush brush(image);
    // A texture brush starts at the painter's origin at the image's own size, so it is moved and
    // scaled onto the circle: a picture 200 pixels wide in a circle of 40 is scaled by 0.2.
    QTransform transform;
    transform.translate(circle.left(), circle.top());
    transform.scale(circle.width() / image.width(), circle.height() / image.height());
    brush.setTransform(transform);
    painter.setBrush(brush);
    painter.drawEllipse(circle);
}

} // namespace

void paintAvatar(QPainter& painter, const QRectF& rect, AvatarLoader& avatars, const QString& url,
                 const QString& name) {
    const QRectF circle = circleIn(rect);
    if (circle.isEmpty())
        return;
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    const AvatarLoader::Picture picture = avatars.picture(url);
    if (picture.state == AvatarLoader::State::NoPicture)
        paintInitialDisc(painter, circle, name, tokens::avatarGradient());
    else
        paintPicture(painter, circle, picture.image);
    painter.restore();
}

// The loader is kept by reference and asked at every paint, so it must outlive the widget.
AppAvatar::AppAvatar(AvatarLoader& avatars, QString url, QString name, int size, QWidget* parent)
    : QWidget(parent), _avatars(avatars), _url(std::move(url)), _name(std::move(name)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&_avatars, &AvatarLoader::finished, this, [this](const QString& url) {
        // Compared with the address held now, so a result for one replaced by setUser causes no
        // repaint.
        if (url == _url)
            update();
    });
}

void AppAvatar::setUser(QString url, QString name) {
    if (url == _url && name == _name)
        return;
    _url = std::move(url);
    _name = std::move(name);
    update();
}

void AppAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintAvatar(painter, rect(), _avatars, _url, _name);
}
