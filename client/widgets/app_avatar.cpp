#include "widgets/app_avatar.h"

#include "services/avatar_loader.h"

#include <QLinearGradient>
#include <QPainter>

namespace {

const QColor kPictureBackground = QColor::fromRgba(0xFF262830);
const QColor kGradientStart = QColor::fromRgba(0xFFC89050);
const QColor kGradientEnd = QColor::fromRgba(0xB3C89050); // the same at 70 % opacity

QRectF circleIn(const QRectF& rect) {
    const qreal side = qMin(rect.width(), rect.height());
    return QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
}

void paintInitial(QPainter& painter, const QRectF& circle, const QString& name) {
    QLinearGradient gradient(circle.topLeft(), circle.topRight());
    gradient.setColorAt(0, kGradientStart);
    gradient.setColorAt(1, kGradientEnd);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(circle);

    QFont font = painter.font();
    font.setPixelSize(qMax(1, qRound(circle.width() * 0.4)));
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(circle, Qt::AlignCenter, avatarInitial(name));
}

void paintPicture(QPainter& painter, const QRectF& circle, const QImage& image) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPictureBackground);
    painter.drawEllipse(circle);
    if (image.isNull())
        return;
    // The square picture as the brush of the circle keeps the edge antialiased.
    QBrush brush(image);
    QTransform transform;
    transform.translate(circle.left(), circle.top());
    transform.scale(circle.width() / image.width(), circle.height() / image.height());
    brush.setTransform(transform);
    painter.setBrush(brush);
    painter.drawEllipse(circle);
}

} // namespace

QString avatarInitial(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("?");
    // A character outside the basic plane takes two code units; one alone would draw a
    // broken glyph.
    const bool pair = name.size() > 1 && name[0].isHighSurrogate() && name[1].isLowSurrogate();
    return name.left(pair ? 2 : 1).toUpper();
}

void paintAvatar(QPainter& painter, const QRectF& rect, const QString& url, const QString& name) {
    const QRectF circle = circleIn(rect);
    if (circle.isEmpty())
        return;
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    const AvatarLoader::Picture picture = AvatarLoader::instance().picture(url);
    if (picture.state == AvatarLoader::State::NoPicture)
        paintInitial(painter, circle, name);
    else
        paintPicture(painter, circle, picture.image);
    painter.restore();
}

AppAvatar::AppAvatar(QString url, QString name, int size, QWidget* parent)
    : QWidget(parent), _url(std::move(url)), _name(std::move(name)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&AvatarLoader::instance(), &AvatarLoader::finished, this, [this](const QString& url) {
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
    paintAvatar(painter, rect(), _url, _name);
}
