// Avatar crop speed: decoding a picked photo for the crop window and encoding the
// cropped avatar (libvips JPEG path, and the toolkit's PNG path), for 2, 12 and 40
// megapixel JPEG photos. Both steps run on a worker thread in the dialog; these times
// are how long its spinner turns.
// Run: QT_QPA_PLATFORM=offscreen ./bench_avatar_crop

#include "widgets/crop/avatar_encoder.h"
#include "widgets/crop/crop_geometry.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

namespace {

QByteArray photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(230, 180, 60));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

template <typename F> double bestOf(int runs, F&& work) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QSize sizes[] = {{1920, 1080}, {4000, 3000}, {8000, 5000}};
    std::printf("%-12s %10s %12s %12s %12s\n", "picture", "file KiB", "decode ms", "jpeg ms",
                "png ms");
    for (const QSize size : sizes) {
        const QByteArray file = photo(size.width(), size.height());
        AvatarEncoder::Decoded decoded;
        const double decode = bestOf(3, [&] { decoded = AvatarEncoder::decode(file); });
        const auto square = CropGeometry::cropSquare(QTransform(), QSizeF(decoded.size));
        const double jpeg = bestOf(3, [&] { AvatarEncoder::encodeJpeg(file, *square); });
        const double png = bestOf(3, [&] { AvatarEncoder::encodePng(decoded, *square); });
        std::printf("%5dx%-6d %10lld %12.1f %12.1f %12.1f\n", size.width(), size.height(),
                    static_cast<long long>(file.size() / 1024), decode, jpeg, png);
    }
    return 0;
}
