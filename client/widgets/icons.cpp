#include "widgets/icons.h"

#include "theme/fonts.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

QPixmap iconPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio) {
    loadAppFonts();
    if (devicePixelRatio <= 0)
        devicePixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);

    QFont font(iconFontFamily());
    font.setPixelSize(size);
    font.setStyleStrategy(QFont::NoFontMerging); // never fall back to drawing the name as text
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, name);
    return pixmap;
}

QIcon icon(const QString& name, const QColor& color, int size) {
    QIcon result;
    result.addPixmap(iconPixmap(name, color, size), QIcon::Normal);
    QColor disabled = color;
    disabled.setAlphaF(0.38f);
    result.addPixmap(iconPixmap(name, disabled, size), QIcon::Disabled);
    return result;
}
