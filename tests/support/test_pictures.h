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

// A black one-bit PNG of `width` × `height` whose pixel data is a single deflate block of
// back references: a few hundred kilobytes announce a billion pixels. Written by hand, as
// no encoder would hold the full picture in memory to compress it.
inline QByteArray hugeBlankPng(quint32 width, quint32 height) {
    const auto crc32 = [](const QByteArray& data) {
        quint32 crc = 0xFFFFFFFFu;
        for (const char byte : data) {
            crc ^= quint8(byte);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    const auto be32 = [](QByteArray& out, quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xFF));
    };
    const auto chunk = [&](QByteArray& out, const char* type, const QByteArray& body) {
        be32(out, quint32(body.size()));
        const QByteArray typed = QByteArray(type) + body;
        out.append(typed);
        be32(out, crc32(typed));
    };

    // Fixed-code deflate: bits go least significant first, Huffman codes most significant first.
    QByteArray zlib("\x78\x01", 2);
    quint32 bitBuffer = 0;
    int bitCount = 0;
    const auto bits = [&](quint32 value, int count) {
        bitBuffer |= value << bitCount;
        bitCount += count;
        while (bitCount >= 8) {
            zlib.append(char(bitBuffer & 0xFF));
            bitBuffer >>= 8;
            bitCount -= 8;
        }
    };
    const auto code = [&](quint32 value, int count) {
        quint32 reversed = 0;
        for (int i = 0; i < count; ++i)
            reversed |= ((value >> i) & 1u) << (count - 1 - i);
        bits(reversed, count);
    };
    const quint64 total = quint64(height) * (1 + (width + 7) / 8); // filter byte + pixels
    bits(1, 1);                                                    // final block
    bits(1, 2);                                                    // fixed codes
    code(0x30, 8); // one literal zero, then copies of it
    quint64 left = total - 1;
    for (; left >= 258; left -= 258) {
        code(0xC5, 8); // length 258
        code(0, 5);    // distance 1
    }
    for (; left > 0; --left)
        code(0x30, 8);
    code(0, 7); // end of block
    if (bitCount > 0)
        bits(0, 8 - bitCount);
    be32(zlib, quint32((total % 65521) << 16 | 1)); // Adler-32 of zeros

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    be32(header, width);
    be32(header, height);
    header.append("\x01\x00\x00\x00\x00", 5); // one bit, grey, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", zlib);
    chunk(png, "IEND", {});
    return png;
}

inline QString describe(const QColor& c) {
    return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

} // namespace pictures
