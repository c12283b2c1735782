#include "app/tray_picture.h"

#include "theme/colour_tokens.h"
#include "widgets/logo_mark.h"

#include <QFont>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace tray_picture {

namespace {
constexpr int kMaxShown = 99;
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128};
} // namespace

QString badgeText(int count) {
    return count > kMaxShown ? QStringLiteral("99+") : QString::number(count);
}

QImage image(int size, int count) {
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    paintLogoMark(painter, QRectF(0, 0, size, size));
    if (count <= 0)
        return picture;
    const QString text = badgeText(count);
    // Large enough to read at a tray's 16 to 24 pixels: over half the mark.
    const qreal height = size * 0.6;
    QFont font;
    font.setBold(true);
    font.setPixelSize(qMax(6, qRound(height * 0.72)));
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
    const qreal width = qMin<qreal>(size, qMax(height, textWidth + height * 0.4));
    const QRectF badge(size - width, size - height, width, height);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens::colour(tokens::red));
    painter.drawRoundedRect(badge, height / 2, height / 2);
    painter.setPen(tokens::colour(tokens::white));
    painter.setFont(font);
    painter.drawText(badge, Qt::AlignCenter, text);
    return picture;
}

namespace {

// The picture of one count, each size painted when the tray first asks for it: a tray
// takes one or two of them, none when the desktop has no tray, and the count changes
// while messages come.
class CountEngine : public QIconEngine {
public:
    explicit CountEngine(int count) : _count(count) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = qMin(size.width(), size.height());
        if (side <= 0)
            return {};
        auto it = _painted.constFind(side);
        if (it == _painted.cend())
            it = _painted.insert(side, QPixmap::fromImage(image(side, _count)));
        return *it;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const int side : kSizes)
            sizes.append({side, side});
        return sizes;
    }
    QIconEngine* clone() const override { return new CountEngine(_count); }
    QString key() const override { return QStringLiteral("vesk-tray-count"); }

private:
    int _count;
    QHash<int, QPixmap> _painted;
};

} // namespace

QIcon icon(int count) {
    return QIcon(new CountEngine(count));
}

} // namespace tray_picture
