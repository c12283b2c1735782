/*
 * Compares a picture's leading bytes with known signatures and sets the outcome on an image
 * reader, leaving the device's contents unread.
 */
#include "utils/image_format.h"

#include <QIODevice>
#include <QImageReader>

QByteArray imageFormatOf(const QByteArray& head) {
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("png");
    if (head.startsWith("\xff\xd8\xff"))
        return QByteArrayLiteral("jpeg");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return QByteArrayLiteral("gif");
    // Other kinds of file also begin with RIFF, so bytes 8 to 11 must read WEBP as well.
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return QByteArrayLiteral("webp");
    if (head.startsWith("BM"))
        return QByteArrayLiteral("bmp");
    return {};
}

void pinImageFormat(QImageReader& reader) {
    QIODevice* device = reader.device();
    if (!device || (!device->isOpen() && !device->open(QIODevice::ReadOnly)))
        return;
    // Peeking does not move the read position, so the decoder still starts at the same byte; 16
    // bytes cover the 12 that the longest check needs.
    const QByteArray format = imageFormatOf(device->peek(16));
    if (format.isEmpty())
        return;
    reader.setFormat(format);
    reader.setAutoDetectImageFormat(false);
}
