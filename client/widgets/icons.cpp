#include "widgets/icons.h"

#include "theme/fonts.h"

#include <QCache>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>

namespace {

// A glyph drawn once per name, colour, size and pixel ratio. The same picture each time
// also keeps the toolkit's own caches, which key icons by their pictures, from filling
// with copies: every screen opened used to leave its icons behind there.
struct Glyph {
    QString name;
    QRgb colour;
    int size;
    qreal ratio;
    bool operator==(const Glyph&) const = default;
};

size_t qHash(const Glyph& g, size_t seed = 0) {
    return qHashMulti(seed, g.name, g.colour, g.size, g.ratio);
}

// Screens use a few dozen; a colour that animates must not grow them without bound.
constexpr int kKept = 256;

QPixmap drawGlyph(const Glyph& g) {
    loadAppFonts();
    QPixmap pixmap(QSize(g.size, g.size) * g.ratio);
    pixmap.setDevicePixelRatio(g.ratio);
    pixmap.fill(Qt::transparent);

    QFont font(iconFontFamily());
    font.setPixelSize(g.size);
    font.setStyleStrategy(QFont::NoFontMerging); // never fall back to drawing the name as text
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(g.colour));
    painter.drawText(QRect(0, 0, g.size, g.size), Qt::AlignCenter, g.name);
    return pixmap;
}

} // namespace

QPixmap iconPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio) {
    if (devicePixelRatio <= 0)
        devicePixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Never destroyed: pictures must not outlive the application at exit.
    static auto& drawn = *new QCache<Glyph, QPixmap>(kKept);
    const Glyph key{name, color.rgba(), size, devicePixelRatio};
    if (const QPixmap* kept = drawn.object(key))
        return *kept;
    const QPixmap pixmap = drawGlyph(key);
    drawn.insert(key, new QPixmap(pixmap));
    return pixmap;
}

QIcon icon(const QString& name, const QColor& color, int size) {
    static auto& made = *new QCache<Glyph, QIcon>(kKept);
    const Glyph key{name, color.rgba(), size, 0};
    if (const QIcon* kept = made.object(key))
        return *kept;
    QIcon result;
    result.addPixmap(iconPixmap(name, color, size), QIcon::Normal);
    QColor disabled = color;
    disabled.setAlphaF(0.38f);
    result.addPixmap(iconPixmap(name, disabled, size), QIcon::Disabled);
    made.insert(key, new QIcon(result));
    return result;
}
