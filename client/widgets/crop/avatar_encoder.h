#pragma once

#include "widgets/crop/crop_geometry.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

// Decoding a picked picture and encoding the cropped avatar. Pure functions of their
// inputs, safe to run on a worker thread.
namespace AvatarEncoder {

constexpr int kJpegSide = 192;
constexpr int kJpegQuality = 85;
constexpr int kPngSide = 96;
// Longest side of the picture the toolkit decodes. Larger pictures are decoded reduced
// (a JPEG straight from its compressed data): enough to frame the avatar and to draw the
// small PNG, without holding a 40-megapixel bitmap. The JPEG path reads the file itself.
constexpr int kPreviewSide = 2048;

// Pictures larger than this are refused: decoding one for the crop would take
// gigabytes of memory.
constexpr qint64 kMaxPixels = 150'000'000;

struct Decoded {
    QSize size;   // the full picture, upright, in pixels; empty when unreadable
    QImage image; // the first frame, upright, at most kPreviewSide on its longer side
};

// The picture as the toolkit decodes it (first frame, orientation applied). Nothing for
// bytes that are no picture, or one over kMaxPixels.
Decoded decode(const QByteArray& bytes);

// The square cut from the file with the image codec library: upright, alpha flattened,
// sRGB, resized with cubic interpolation to 192 × 192, JPEG at quality 85, metadata
// stripped. None when the library cannot read the bytes.
std::optional<QByteArray> encodeJpeg(const QByteArray& bytes, const CropGeometry::Square& square);

// The square (in pixels of the full picture) drawn from the decoded picture into
// 96 × 96 pixels, as PNG. Empty when encoding fails.
QByteArray encodePng(const Decoded& picture, const CropGeometry::Square& square);

// The JPEG form, or the PNG form when the library cannot read the file.
QByteArray encode(const QByteArray& bytes, const Decoded& picture,
                  const CropGeometry::Square& square);

} // namespace AvatarEncoder
