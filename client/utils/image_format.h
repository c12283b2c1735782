#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class QImageReader;

// The picture format its first bytes show: "png", "jpeg", "gif", "webp" or "bmp"; empty
// when the signature is none of these.
QByteArray imageFormatOf(const QByteArray& head);

// Pins `reader` to the format its device's first bytes show, so that only that format's
// decoder is loaded instead of every image plugin being opened to guess. Leaves the
// reader guessing when the signature is unknown. Call before anything else is read.
void pinImageFormat(QImageReader& reader);
