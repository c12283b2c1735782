#include "widgets/crop/avatar_encoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <cmath>
#include <mutex>
#include <vips/vips8>

namespace AvatarEncoder {

namespace {

bool startVips() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        started = VIPS_INIT("vesk_messenger") == 0;
        // The loaders read our buffers without copying them; a cached operation could
        // outlive a buffer and later answer for a different one at the same address.
        if (started)
            vips_cache_set_max(0);
    });
    return started;
}

// The resize lands on 192 ± 1 for some sides through rounding; settle it exactly.
vips::VImage exactSide(vips::VImage image, int side) {
    if (image.width() == side && image.height() == side)
        return image;
    if (image.width() >= side && image.height() >= side)
        return image.extract_area(0, 0, side, side);
    return image.embed(0, 0, side, side, vips::VImage::option()->set("extend", "copy"));
}

// Whole pixels, truncated; a value a hair below a whole number (binary fractions of the
// fit scale) counts as that number.
int wholePixels(qreal value) {
    return int(std::floor(value + 1e-6));
}

} // namespace

Decoded decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The same orientation the codec library applies, so the square means the same.
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid() && qint64(stored.width()) * stored.height() > kMaxPixels)
        return {};
    if (stored.isValid() && std::max(stored.width(), stored.height()) > kPreviewSide)
        reader.setScaledSize(stored.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio));
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    QImage frame = reader.read();
    Decoded result;
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0)
        return result;
    result.size = stored.isValid() ? (turned ? stored.transposed() : stored) : frame.size();
    if (std::max(frame.width(), frame.height()) > kPreviewSide)
        frame =
            frame.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    result.image = frame.convertToFormat(
        frame.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return result;
}

std::optional<QByteArray> encodeJpeg(const QByteArray& bytes, const CropGeometry::Square& square) {
    if (bytes.isEmpty() || !startVips())
        return std::nullopt;
    try {
        using vips::VImage;
        // In memory: a large picture would otherwise be decoded to a temporary file on
        // disk first, several times slower.
        VImage image = VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "",
                                               VImage::option()->set("memory", true));
        if (qint64(image.width()) * image.height() > kMaxPixels)
            return std::nullopt;
        image = image.autorot();
        if (image.has_alpha())
            image = image.flatten();
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        const int x = wholePixels(square.x);
        const int y = wholePixels(square.y);
        const int side = wholePixels(square.side);
        if (side <= 0 || x + side > image.width() || y + side > image.height())
            return std::nullopt;
        image = image.extract_area(x, y, side, side);
        const double scale = double(kJpegSide) / side;
        image = image.resize(
            scale, VImage::option()->set("vscale", scale)->set("kernel", VIPS_KERNEL_CUBIC));
        image = exactSide(image, kJpegSide);
        VipsBlob* blob =
            image.jpegsave_buffer(VImage::option()->set("Q", kJpegQuality)->set("strip", true));
        size_t size = 0;
        const void* data = vips_blob_get(blob, &size);
        QByteArray jpeg(static_cast<const char*>(data), qsizetype(size));
        vips_area_unref(VIPS_AREA(blob));
        return jpeg;
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

QByteArray encodePng(const Decoded& picture, const CropGeometry::Square& square) {
    const QImage& image = picture.image;
    if (image.isNull() || picture.size.isEmpty() || !(square.side > 0))
        return {};
    // Output pixels per pixel of the full picture, and the decoded copy's own reduction.
    const qreal factor = kPngSide / square.side;
    const qreal fx = qreal(image.width()) / picture.size.width();
    const qreal fy = qreal(image.height()) / picture.size.height();
    // Scaling the whole picture first averages over every source pixel; drawing it
    // scaled by the painter would skip pixels when the reduction is large.
    const QSize scaledSize(std::max(1, int(std::lround(picture.size.width() * factor))),
                           std::max(1, int(std::lround(picture.size.height() * factor))));
    const QImage scaled = image.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage canvas(kPngSide, kPngSide, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(-square.x * factor, -square.y * factor);
        // Undo the rounding of the scaled size, so pixels land where the square says.
        painter.scale(factor * image.width() / fx / scaled.width(),
                      factor * image.height() / fy / scaled.height());
        painter.drawImage(QPointF(0, 0), scaled);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!canvas.save(&buffer, "PNG"))
        return {};
    return png;
}

QByteArray encode(const QByteArray& bytes, const Decoded& picture,
                  const CropGeometry::Square& square) {
    if (auto jpeg = encodeJpeg(bytes, square))
        return *jpeg;
    return encodePng(picture, square);
}

} // namespace AvatarEncoder
