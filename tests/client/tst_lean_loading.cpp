// What the client loads lazily or narrowly to start fast: picture decoders chosen by the
// picture's signature, and the codec library only when an avatar is cropped.
#include "services/avatar_loader.h"
#include "utils/image_format.h"
#include "widgets/crop/avatar_encoder.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTest>

namespace {

QByteArray encoded(const char* format) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    return writer.write(image) ? bytes : QByteArray();
}

// Whether a library whose file name contains `name` is mapped into this process.
bool mapped(const QByteArray& name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

} // namespace

class TestLeanLoading : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void picturesDecodeBySignature_data() {
        QTest::addColumn<QByteArray>("writtenAs");
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("png") << QByteArray("png") << QByteArray("png");
        QTest::newRow("jpeg") << QByteArray("jpeg") << QByteArray("jpeg");
        QTest::newRow("bmp") << QByteArray("bmp") << QByteArray("bmp");
        QTest::newRow("webp") << QByteArray("webp") << QByteArray("webp");
        // No signature of ours: the reader still guesses among every decoder.
        QTest::newRow("tiff, guessed") << QByteArray("tiff") << QByteArray();
    }

    void picturesDecodeBySignature() {
        QFETCH(QByteArray, writtenAs);
        QFETCH(QByteArray, signature);
        const QByteArray bytes = encoded(writtenAs.constData());
        if (bytes.isEmpty())
            QSKIP("no encoder for this format here");
        QCOMPARE(imageFormatOf(bytes), signature);
        const QImage avatar = decodeAvatarPicture(bytes);
        QVERIFY(!avatar.isNull());
        const QColor centre = avatar.pixelColor(avatar.width() / 2, avatar.height() / 2);
        QVERIFY2(qAbs(centre.red() - 200) < 12 && centre.green() < 50, qPrintable(centre.name()));
    }

    void signatures_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("gif87") << QByteArray("GIF87a....") << QByteArray("gif");
        QTest::newRow("gif89") << QByteArray("GIF89a....") << QByteArray("gif");
        QTest::newRow("riff but not webp") << QByteArray("RIFF\0\0\0\0WAVE", 12) << QByteArray();
        QTest::newRow("short riff") << QByteArray("RIFF") << QByteArray();
        QTest::newRow("text") << QByteArray("<html>") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void signatures() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, format);
        QCOMPARE(imageFormatOf(head), format);
    }

    void codecLibraryLoadsOnFirstCrop() {
        QVERIFY2(!mapped("libvips"), "the codec library was loaded with the program");
        const QByteArray jpeg = encoded("jpeg");
        const auto square = AvatarEncoder::encodeJpeg(jpeg, CropGeometry::Square{0, 0, 30});
        QVERIFY(square.has_value());
        QCOMPARE(imageFormatOf(*square), QByteArray("jpeg"));
        QVERIFY(mapped("libvips"));
    }
};

QTEST_MAIN(TestLeanLoading)
#include "tst_lean_loading.moc"
