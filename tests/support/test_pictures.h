#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdlib>

// Generated pictures for the avatar tests: four coloured quadrants with a small block of
// a fifth colour in the middle, so a crop shows which part of the picture it took.
namespace pictures {

inline const QColor kTopLeft{220, 40, 40};
inline const QColor kTopRight{40, 200, 60};
inline const QColor kBottomLeft{40, 60, 220};
inline const QColor kBottomRight{230, 210, 40};
inline const QColor kMiddle{200, 40, 200};

// `middle`: the side of the middle block as a share of the shorter side.
inline QImage quadrants(int width, int height, QImage::Format format = QImage::Format_RGB32,
                        qreal middle = 0.1) {
    QImage image(width, height, format);
    QPainter painter(&image);
    const int hw = width / 2;
    const int hh = height / 2;
    painter.fillRect(0, 0, hw, hh, kTopLeft);
    painter.fillRect(hw, 0, width - hw, hh, kTopRight);
    painter.fillRect(0, hh, hw, height - hh, kBottomLeft);
    painter.fillRect(hw, hh, width - hw, height - hh, kBottomRight);
    const int block = int(std::min(width, height) * middle);
    painter.fillRect(hw - block / 2, hh - block / 2, block, block, kMiddle);
    return image;
}

inline QByteArray encoded(const QImage& image, const char* format, int quality = 95) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// Bytes that no decoder takes for a picture.
inline QByteArray garbage() {
    QByteArray bytes("not a picture at all\n");
    for (int i = 0; i < 4096; ++i)
        bytes.append(char((i * 7919) % 251));
    return bytes;
}

// Close enough for a colour that went through JPEG and resizing.
inline bool near(const QColor& got, const QColor& want, int tolerance = 24) {
    return std::abs(got.red() - want.red()) <= tolerance &&
           std::abs(got.green() - want.green()) <= tolerance &&
           std::abs(got.blue() - want.blue()) <= tolerance;
}

inline QString describe(const QColor& c) {
    return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

} // namespace pictures
