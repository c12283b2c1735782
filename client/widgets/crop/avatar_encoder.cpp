#include "widgets/crop/avatar_encoder.h"

#include "utils/image_format.h"
#include "widgets/crop/vips_runtime.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <cmath>

namespace AvatarEncoder {

namespace {

// One image of the codec library, released when it goes.
class Image {
public:
    explicit Image(const vips_runtime::Api& vips, VipsImage* image = nullptr)
        : _vips(vips), _image(image) {}
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() { reset(nullptr); }

    VipsImage* get() const { return _image; }
    void reset(VipsImage* image) {
        if (_image)
            _vips.unref(_image);
        _image = image;
    }
    // Runs `step` from this image to a new one; false (and nothing changed) on failure.
    template <class Step> bool then(Step step) {
        VipsImage* out = nullptr;
        if (step(_image, &out) != 0 || !out)
            return false;
        reset(out);
        return true;
    }

private:
    const vips_runtime::Api& _vips;
    VipsImage* _image;
};

// The resize lands on 192 ± 1 for some sides through rounding; settle it exactly.
bool exactSide(const vips_runtime::Api& vips, Image& image, int side) {
    const int width = vips.width(image.get());
    const int height = vips.height(image.get());
    if (width == side && height == side)
        return true;
    if (width >= side && height >= side)
        return image.then([&](VipsImage* in, VipsImage** out) {
            return vips.extractArea(in, out, 0, 0, side, side, nullptr);
        });
    return image.then([&](VipsImage* in, VipsImage** out) {
        return vips.embed(in, out, 0, 0, side, side, "extend", VIPS_EXTEND_COPY, nullptr);
    });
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
    pinImageFormat(reader);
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
    const vips_runtime::Api* loaded = bytes.isEmpty() ? nullptr : vips_runtime::api();
    if (!loaded)
        return std::nullopt;
    const vips_runtime::Api& vips = *loaded;
    const int x = wholePixels(square.x);
    const int y = wholePixels(square.y);
    const int side = wholePixels(square.side);
    // In memory: a large picture would otherwise be decoded to a temporary file on disk
    // first, several times slower.
    Image image(vips, vips.newFromBuffer(bytes.constData(), size_t(bytes.size()), "", "memory",
                                         TRUE, nullptr));
    const bool ok =
        image.get() && qint64(vips.width(image.get())) * vips.height(image.get()) <= kMaxPixels &&
        image.then(
            [&](VipsImage* in, VipsImage** out) { return vips.autorot(in, out, nullptr); }) &&
        (!vips.hasAlpha(image.get()) || image.then([&](VipsImage* in, VipsImage** out) {
            return vips.flatten(in, out, nullptr);
        })) &&
        image.then([&](VipsImage* in, VipsImage** out) {
            return vips.colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
        }) &&
        side > 0 && x + side <= vips.width(image.get()) && y + side <= vips.height(image.get()) &&
        image.then([&](VipsImage* in, VipsImage** out) {
            return vips.extractArea(in, out, x, y, side, side, nullptr);
        }) &&
        image.then([&](VipsImage* in, VipsImage** out) {
            const double scale = double(kJpegSide) / side;
            return vips.resize(in, out, scale, "vscale", scale, "kernel", VIPS_KERNEL_CUBIC,
                               nullptr);
        }) &&
        exactSide(vips, image, kJpegSide);
    void* data = nullptr;
    size_t size = 0;
    if (!ok || vips.jpegsaveBuffer(image.get(), &data, &size, "Q", kJpegQuality, "strip", TRUE,
                                   nullptr) != 0) {
        vips.errorClear();
        return std::nullopt;
    }
    QByteArray jpeg(static_cast<const char*>(data), qsizetype(size));
    vips.free(data);
    return jpeg;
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
