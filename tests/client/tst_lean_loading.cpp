// What the client loads lazily or narrowly to start fast: picture decoders chosen by the
// picture's signature, the codec library only when an avatar is cropped, and none of the
// libraries of features used later when the real client starts.
#include "services/avatar_loader.h"
#include "utils/image_format.h"
#include "widgets/crop/avatar_encoder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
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

QByteArray mappings(const QString& process) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

// Whether a library whose file name contains `name` is mapped into this process.
bool mapped(const QByteArray& name) {
    return mappings(QStringLiteral("self")).contains(name);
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
        const QImage avatar = decodeAvatarPicture(bytes).image;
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

    // The shipped executable, started as a user starts it, up to its first painted frame.
    void theClientStartsWithoutLibrariesOfLaterFeatures() {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("runtime")));
        QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        for (const char* dir : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.remove(QString::fromLatin1(dir));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VESK_FRAME_PROBE"), QStringLiteral("1"));
        QProcess client;
        client.setProcessEnvironment(env);
        client.start(QStringLiteral(VESK_CLIENT_BINARY), {});
        QVERIFY(client.waitForStarted(5000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += client.readAllStandardError()).contains("first-frame"),
                                 20000);
        const QByteArray maps = mappings(QString::number(client.processId()));
        client.kill();
        client.waitForFinished(5000);
        QVERIFY(maps.contains("libQt6Widgets"));
        // The picture codec (avatar crop), the archive reader (installing an update) and
        // the voice engine with GStreamer (a voice visit).
        for (const char* library : {"libvips", "libarchive", "libvesk_rtc", "libgst"})
            QVERIFY2(!maps.contains(library), library);
        // The text is drawn with the bundled fonts, even where the system has the same
        // families installed (a font in use stays mapped).
        const qsizetype systemFont = maps.indexOf("/usr/share/fonts/");
        QVERIFY2(systemFont < 0, maps.mid(systemFont, maps.indexOf('\n', systemFont) - systemFont));
    }
};

QTEST_MAIN(TestLeanLoading)
#include "tst_lean_loading.moc"
