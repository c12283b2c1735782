/*
 * Drives AvatarEncoder along its two routes: encodeJpeg works straight from the file's bytes and
 * gives a 192 × 192 JPEG, while encodePng draws from a picture that decode made earlier and gives
 * a 96 × 96 PNG. encode takes the same file and decoded picture and ends up on one route or the
 * other. The test pictures have a different colour in each quarter and in the middle, so reading
 * back five points of the result tells which square was cut and which way up it is.
 */
#include "support/test_pictures.h"
#include "widgets/crop/avatar_encoder.h"

#include <QImageReader>
#include <QTest>

using CropGeometry::Square;
// QTest keeps table cells as QVariant, so Square must be a known metatype before a column can hold
// it and QFETCH can take it out.
Q_DECLARE_METATYPE(CropGeometry::Square)

namespace {

// The format is kept beside the pixels because the format is what tells the two routes apart.
struct Result {
    QByteArray format;
    QImage image;
};

// The data is set before the buffer is opened, as an open QBuffer refuses a new array. Bytes that
// can't be read give an empty format and a null image, which the comparisons in the callers then
// report.
Result read(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    Result result;
    result.format = reader.format();
    result.image = reader.read();
    return result;
}

// The colours at the centre and near the four corners of `image`.
QList<QColor> probes(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    // The inset is a tenth of the width on both axes, so the picture is expected to be about
    // square. At 192 pixels it is 19 and the corner points lie at 19 and 172; at 96 it is 9,
    // giving 9 and 86.
    const int in = w / 10;
    return {image.pixelColor(w / 2, h / 2), image.pixelColor(in, in),
            image.pixelColor(w - 1 - in, in), image.pixelColor(in, h - 1 - in),
            image.pixelColor(w - 1 - in, h - 1 - in)};
}

// A failed QVERIFY2 leaves only this helper: the test is marked as failed, but its caller runs on.
// `expected` must follow the order of probes and hold at most five colours, as it sets how far
// `got` is indexed.
void compareProbes(const QImage& image, const QList<QColor>& expected) {
    const QList<QColor> got = probes(image);
    for (int i = 0; i < expected.size(); ++i) {
        // Equality would be too strict here, because scaling and JPEG coding both shift colours a
        // little.
        QVERIFY2(pictures::near(got[i], expected[i]),
                 qPrintable(QStringLiteral("probe %1: %2, expected %3")
                                .arg(i)
                                .arg(pictures::describe(got[i]), pictures::describe(expected[i]))));
    }
}

} // namespace

// QTest runs each private slot as a test, and a slot whose name ends in _data fills the table for
// the test of the same name.
class TestAvatarEncoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void jpegPath_data();
    void jpegPath();
    void pngPathWhenTheLibraryCannotRead();
    void orientationAgreesBetweenDecoders();
    void transparencyIsFlattened();
    void hugePicture();
    void corruptFile();
    void oversizedPictureIsRefused();
};

void TestAvatarEncoder::jpegPath_data() {
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Square>("square");
    // Centre, then the corners: top left, top right, bottom left, bottom right.
    QTest::addColumn<QList<QColor>>("expected");
    using namespace pictures;
    const QList<QColor> whole{kMiddle, kTopLeft, kTopRight, kBottomLeft, kBottomRight};
    QTest::newRow("png, whole picture")
        << QByteArray("png") << QSize(1000, 1000) << Square{0, 0, 1000} << whole;
    QTest::newRow("jpeg, whole picture")
        << QByteArray("jpg") << QSize(1000, 1000) << Square{0, 0, 1000} << whole;
    // The square covers x from 500 to 1500, so the border between left and right at 1000 falls in
    // its middle and the same five colours come out as for a whole picture.
    QTest::newRow("wide, the middle square")
        << QByteArray("png") << QSize(2000, 1000) << Square{500, 0, 1000} << whole;
    // A side of 480 stops short of the quarter's border at 500, so even the probe farthest from
    // the corner sees one colour.
    QTest::newRow("top left quadrant") << QByteArray("png") << QSize(1000, 1000)
                                       << Square{0, 0, 480} << QList<QColor>(5, kTopLeft);
    // The square reaches from 10.7 to 481.1 across and from 520.9 to 991.3 down, which is inside
    // the quarter bounded by 500 on both axes.
    QTest::newRow("bottom left quadrant, fractions truncated")
        << QByteArray("jpg") << QSize(1000, 1000) << Square{10.7, 520.9, 470.4}
        << QList<QColor>(5, kBottomLeft);
    // 999 / 192 is about 5.2, so the scale is not a whole number, yet the result must still
    // measure exactly 192.
    QTest::newRow("a side that does not divide 192")
        << QByteArray("png") << QSize(999, 999) << Square{0, 0, 999} << whole;
}

void TestAvatarEncoder::jpegPath() {
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    QFETCH(Square, square);
    QFETCH(QList<QColor>, expected);
    const QByteArray file =
        pictures::encoded(pictures::quadrants(size.width(), size.height()), format.constData());
    // The result is optional: it is empty when the file can't be handled, so it is checked before
    // it is dereferenced.
    const auto jpeg = AvatarEncoder::encodeJpeg(file, square);
    QVERIFY(jpeg);
    // The JPEG start marker FF D8, then the FF that begins the next marker.
    QVERIFY(jpeg->startsWith("\xFF\xD8\xFF"));
    const Result out = read(*jpeg);
    QCOMPARE(out.format, QByteArray("jpeg"));
    QCOMPARE(out.image.size(), QSize(192, 192));
    compareProbes(out.image, expected);
    // Stripped: no EXIF or comment block follows the start marker.
    QVERIFY(!jpeg->contains("Exif"));
}

void TestAvatarEncoder::pngPathWhenTheLibraryCannotRead() {
    using namespace pictures;
    // ICNS: the toolkit reads it, the codec library does not.
    const QImage picture = quadrants(512, 512, QImage::Format_ARGB32);
    const QByteArray file = encoded(picture, "icns");
    QVERIFY(!file.isEmpty());
    // This empty result is what leaves encode below with the PNG route.
    QVERIFY(!AvatarEncoder::encodeJpeg(file, Square{0, 0, 512}));
    const AvatarEncoder::Decoded decoded = AvatarEncoder::decode(file);
    // `size` is that of the picture in the file and `image` is the copy held in memory. They agree
    // here because 512 pixels need no reduction; hugePicture has them differ.
    QCOMPARE(decoded.size, QSize(512, 512));
    QCOMPARE(decoded.image.size(), QSize(512, 512));

    const QByteArray whole = AvatarEncoder::encode(file, decoded, Square{0, 0, 512});
    Result out = read(whole);
    QCOMPARE(out.format, QByteArray("png"));
    QCOMPARE(out.image.size(), QSize(96, 96));
    compareProbes(out.image, {kMiddle, kTopLeft, kTopRight, kBottomLeft, kBottomRight});

    // The right half starts at x = 256 and the top half ends at y = 256. The square spans 256 to
    // 506.5 and 0 to 250.5, so it touches the top right quarter only.
    const QByteArray corner = AvatarEncoder::encode(file, decoded, Square{256, 0, 250.5});
    out = read(corner);
    QCOMPARE(out.image.size(), QSize(96, 96));
    compareProbes(out.image, QList<QColor>(5, kTopRight));
}

void TestAvatarEncoder::orientationAgreesBetweenDecoders() {
    using namespace pictures;
    // A JPEG whose pixels lie on their side with an EXIF tag that turns them upright
    // (orientation 6: turn 90° clockwise). Both decoders must show it upright, or the
    // square the user framed would be cut from somewhere else.
    QTransform quarterBack;
    // A negative angle turns counterclockwise, so the upright 600 × 400 picture is stored as 400 ×
    // 600 and the tag's clockwise turn undoes it.
    quarterBack.rotate(-90);
    const QImage stored = quadrants(600, 400).transformed(quarterBack);
    QByteArray file = encoded(stored, "jpg");
    // APP1 with a minimal little-endian TIFF holding Orientation = 6, right after SOI.
    const QByteArray tiff = QByteArray::fromHex("49492A0008000000"
                                                "0100"
                                                "120103000100000006000000"
                                                "00000000");
    // The length is given because the literal holds zero bytes, and a plain conversion would stop
    // at the first one.
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker. Here 6 + 26 bytes of
    // content make 34.
    const int length = app1.size() + 2;
    // Prepending builds the header from back to front: low length byte, high length byte, then the
    // marker, so the file reads FF E1 00 22.
    app1.prepend(char(length & 0xFF)).prepend(char(length >> 8)).prepend("\xFF\xE1");
    file.insert(2, app1);

    const AvatarEncoder::Decoded decoded = AvatarEncoder::decode(file);
    QCOMPARE(decoded.size, QSize(600, 400));
    QCOMPARE(decoded.image.size(), QSize(600, 400));
    QVERIFY(pictures::near(decoded.image.pixelColor(20, 20), kTopLeft));
    // A side of 190 stays in the upright picture's top left quarter of 300 × 200. In the stored
    // pixels that corner holds the top right quarter, so an encoder that ignored the tag would
    // give the wrong colour.
    const auto jpeg = AvatarEncoder::encodeJpeg(file, Square{0, 0, 190});
    QVERIFY(jpeg);
    compareProbes(read(*jpeg).image, QList<QColor>(5, kTopLeft));
}

void TestAvatarEncoder::transparencyIsFlattened() {
    QImage clear(300, 300, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const auto jpeg = AvatarEncoder::encodeJpeg(pictures::encoded(clear, "png"), Square{0, 0, 300});
    QVERIFY(jpeg);
    const QImage out = read(*jpeg).image;
    QCOMPARE(out.size(), QSize(192, 192));
    // Flattened on the library's default black background.
    QVERIFY(pictures::near(out.pixelColor(96, 96), Qt::black, 8));
}

void TestAvatarEncoder::hugePicture() {
    using namespace pictures;
    // A 40-megapixel photo (and a big PNG): decoded reduced, cropped from the file.
    const QByteArray photo = encoded(quadrants(8000, 5000), "jpg", 80);
    const AvatarEncoder::Decoded decoded = AvatarEncoder::decode(photo);
    QCOMPARE(decoded.size, QSize(8000, 5000));
    // The longer side is brought down to 2048, a factor of 3.90625, and 5000 / 3.90625 = 1280.
    QCOMPARE(decoded.image.size(), QSize(2048, 1280));
    QVERIFY(near(decoded.image.pixelColor(1024, 640), kMiddle));
    // In the file's pixels, x runs from 1500 to 6500, centred on the border at 4000.
    const Square middle{1500, 0, 5000};
    const Result jpeg = read(AvatarEncoder::encode(photo, decoded, middle));
    QCOMPARE(jpeg.format, QByteArray("jpeg"));
    QCOMPARE(jpeg.image.size(), QSize(192, 192));
    compareProbes(jpeg.image, {kMiddle, kTopLeft, kTopRight, kBottomLeft, kBottomRight});
    // The PNG path draws from the reduced copy at the same place.
    const Result png = read(AvatarEncoder::encodePng(decoded, middle));
    // encodePng gets the square in the file's pixels too and has to scale it to the copy: 1500
    // becomes 384 and the side of 5000 becomes 1280.
    QCOMPARE(png.image.size(), QSize(96, 96));
    compareProbes(png.image, {kMiddle, kTopLeft, kTopRight, kBottomLeft, kBottomRight});
    compareProbes(read(AvatarEncoder::encodePng(decoded, Square{7000, 4000, 900})).image,
                  QList<QColor>(5, kBottomRight));

    const AvatarEncoder::Decoded wide =
        AvatarEncoder::decode(encoded(quadrants(4096, 2048), "png"));
    QCOMPARE(wide.size, QSize(4096, 2048));
    QCOMPARE(wide.image.size(), QSize(2048, 1024));
}

void TestAvatarEncoder::corruptFile() {
    const QByteArray bad = pictures::garbage();
    const AvatarEncoder::Decoded decoded = AvatarEncoder::decode(bad);
    QVERIFY(decoded.image.isNull());
    QVERIFY(decoded.size.isEmpty());
    QVERIFY(!AvatarEncoder::encodeJpeg(bad, Square{0, 0, 10}));
    // With no decoded picture to fall back on, encode gives empty bytes rather than an error.
    QVERIFY(AvatarEncoder::encode(bad, decoded, Square{0, 0, 10}).isEmpty());
    QVERIFY(AvatarEncoder::decode(QByteArray()).image.isNull());
    // A JPEG cut short still decodes as far as it goes; the crop never crashes.
    QByteArray cut = pictures::encoded(pictures::quadrants(400, 400), "jpg");
    cut.truncate(cut.size() / 3);
    const AvatarEncoder::Decoded partial = AvatarEncoder::decode(cut);
    // A decoder may also give up on a cut file, which is accepted. Once it did give a picture,
    // though, encode must produce something.
    if (!partial.image.isNull()) {
        const QByteArray out = AvatarEncoder::encode(cut, partial, Square{0, 0, 400});
        QVERIFY(!out.isEmpty());
    }
}

void TestAvatarEncoder::oversizedPictureIsRefused() {
    // A small JPEG whose frame header claims 20000 × 20000 pixels (400 megapixels): a
    // decompression bomb. It is refused before anything is decoded.
    QByteArray bomb = pictures::encoded(pictures::quadrants(64, 64), "jpg");
    const qsizetype frame = bomb.indexOf("\xFF\xC0");
    // indexOf gives -1 when the marker is absent, and the replacements below would then overwrite
    // unrelated bytes.
    QVERIFY(frame > 0);
    // Big-endian, as JPEG headers are: 0x4E20 is 78 × 256 + 32 = 20000.
    const char side[] = {char(0x4E), char(0x20)}; // 20000
    // After the two marker bytes come a two-byte length and one byte of precision, which puts the
    // height at offset 5 and the width at offset 7.
    bomb.replace(frame + 5, 2, side, 2);
    bomb.replace(frame + 7, 2, side, 2);
    const AvatarEncoder::Decoded decoded = AvatarEncoder::decode(bomb);
    QVERIFY(decoded.image.isNull());
    QVERIFY(decoded.size.isEmpty());
    QVERIFY(!AvatarEncoder::encodeJpeg(bomb, Square{0, 0, 20000}));
}

QTEST_MAIN(TestAvatarEncoder)
#include "tst_avatar_encoder.moc"
