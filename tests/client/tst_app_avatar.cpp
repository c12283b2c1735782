#include "services/avatar_loader.h"
#include "support/fake_service.h"
#include "support/stall_meter.h"
#include "support/test_pictures.h"
#include "widgets/app_avatar.h"

#include <QBuffer>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <vector>

namespace {

const QRgb kBackground = 0xFF262830;
const QRgb kGradientStart = 0xFFC89050;

QByteArray png(QRgb colour) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString dataUrl(const QByteArray& bytes) {
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

QImage render(AppAvatar& avatar) {
    return avatar.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QRgb centre(const QImage& image) {
    return image.pixel(image.width() / 2, image.height() / 2);
}

bool near(QRgb a, QRgb b) {
    return qAbs(qRed(a) - qRed(b)) < 10 && qAbs(qGreen(a) - qGreen(b)) < 10 &&
           qAbs(qBlue(a) - qBlue(b)) < 10 && qAbs(qAlpha(a) - qAlpha(b)) < 10;
}

// The initial is drawn: the left of the circle shows the gradient's start and some
// pixels of the middle are the white letter.
bool showsInitial(const QImage& image) {
    const int side = image.width();
    if (!near(image.pixel(side / 10, side / 2), kGradientStart))
        return false;
    for (int y = side / 4; y < side * 3 / 4; ++y)
        for (int x = side / 4; x < side * 3 / 4; ++x)
            if (near(image.pixel(x, y), 0xFFFFFFFF))
                return true;
    return false;
}

// Longest the window may go without an event-loop turn while a hostile picture loads. The
// old decoding on the UI thread took seconds; a slow, shared CI machine stays far below.
constexpr qint64 kStallBoundMs = 400;

// Over the byte budget, yet a picture: a small PNG followed by bytes decoders ignore.
QByteArray paddedPng() {
    return png(0xFFFF0000) + QByteArray(AvatarLoader::kMaxPictureBytes + 1024, '\0');
}

} // namespace

class TestAppAvatar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initial_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lower case") << "вера"
                                    << "В";
        QTest::newRow("latin") << "bob"
                               << "B";
        QTest::newRow("empty") << ""
                               << "?";
        QTest::newRow("outside the basic plane") << "𝒜bc"
                                                 << "𝒜";
        QTest::newRow("direction marks first") << "\u202E\u2068evil"
                                               << "E";
        QTest::newRow("only marks") << "\u202E\u0007"
                                    << "?";
    }

    void initial() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(avatarInitial(name), expected);
    }

    void dataUrlShowsThePicture() {
        AvatarLoader loader;
        AppAvatar avatar(loader, dataUrl(png(0xFFFF0000)), "вера", 40);
        QCOMPARE(avatar.size(), QSize(40, 40));
        // Decoded off the UI thread: the plain background first, then the picture.
        QCOMPARE(centre(render(avatar)), kBackground);
        QTRY_COMPARE(centre(render(avatar)), QRgb(0xFFFF0000));
        const QImage image = render(avatar);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0); // round, not square

        // The same painting serves a list row: the circle sits in the middle of the rect.
        QImage row(200, 40, QImage::Format_ARGB32);
        row.fill(Qt::transparent);
        QPainter painter(&row);
        paintAvatar(painter, QRectF(0, 0, 200, 40), loader, avatar.url(), "вера");
        painter.end();
        QCOMPARE(row.pixel(100, 20), QRgb(0xFFFF0000));
        QCOMPARE(qAlpha(row.pixel(60, 20)), 0);
    }

    void initialWithoutAUsablePicture_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("no address") << "";
        QTest::newRow("data without a comma") << "data:";
        QTest::newRow("invalid Base64") << "data:image/png;base64,@@not base64@@";
        QTest::newRow("local file") << "file:///etc/hostname";
        QTest::newRow("other scheme") << "ftp://127.0.0.1/a.png";
    }

    void initialWithoutAUsablePicture() {
        QFETCH(QString, url);
        AvatarLoader loader;
        for (const int size : {100, 40, 28}) {
            AppAvatar avatar(loader, url, "вера", size);
            render(avatar);
            QTRY_VERIFY2(showsInitial(render(avatar)), qPrintable(QString::number(size)));
        }
    }

    void undecodablePictureShowsTheBackground() {
        AvatarLoader loader;
        AppAvatar avatar(loader, dataUrl("not a picture"), "вера", 40);
        QSignalSpy finished(&loader, &AvatarLoader::finished);
        render(avatar);
        QTRY_COMPARE(finished.count(), 1);
        const QImage image = render(avatar);
        QCOMPARE(centre(image), kBackground);
        QVERIFY(!showsInitial(image));
    }

    // Pictures a hostile service may hand out: a billion pixels in a small file, or more
    // bytes than any avatar needs. None is decoded; the initial shows, as for no picture,
    // and the window keeps turning meanwhile.
    void hostilePictureShowsTheInitialWithoutStalling_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("asDataUrl");
        // The larger one the toolkit's own allocation limit refuses; the smaller it decodes.
        const QByteArray huge = pictures::hugeBlankPng(30000, 30000);
        const QByteArray large = pictures::hugeBlankPng(11000, 11000);
        QTest::newRow("30000 x 30000, data: address") << huge << true;
        QTest::newRow("30000 x 30000, download") << huge << false;
        QTest::newRow("11000 x 11000, data: address") << large << true;
        QTest::newRow("11000 x 11000, download") << large << false;
        QTest::newRow("over the byte budget, data: address") << paddedPng() << true;
        QTest::newRow("over the byte budget, download") << paddedPng() << false;
    }

    void hostilePictureShowsTheInitialWithoutStalling() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, asDataUrl);
        FakeService fake;
        fake.on("GET", "/hostile.png", {200, {{"Content-Type", "image/png"}}, bytes, 0});
        const QString url = asDataUrl ? dataUrl(bytes) : fake.origin() + "/hostile.png";
        AvatarLoader loader;
        AppAvatar avatar(loader, url, "вера", 100);

        const StallMeter meter;
        render(avatar);
        QTRY_VERIFY_WITH_TIMEOUT(loader.picture(url).state != AvatarLoader::State::Loading, 30000);
        QVERIFY2(meter.longestMs() < kStallBoundMs, qPrintable(QString::number(meter.longestMs())));
        QVERIFY(showsInitial(render(avatar)));
    }

    void networkPicturesLoadOncePerAddress() {
        FakeService fake;
        const QList<QPair<QByteArray, QByteArray>> pngType{{"Content-Type", "image/png"}};
        fake.on("GET", "/blue.png", {200, pngType, png(0xFF0000FF), 300});
        fake.on("GET", "/green.png", {200, pngType, png(0xFF00FF00), 0});
        fake.on("GET", "/broken.png", {200, pngType, "garbage", 0});
        fake.onJson("GET", "/missing.png", 404, "{}");
        const QStringList urls{fake.origin() + "/blue.png", fake.origin() + "/green.png",
                               fake.origin() + "/broken.png", fake.origin() + "/missing.png"};
        const QList<QRgb> loaded{0xFF0000FF, 0xFF00FF00, kBackground, kBackground};

        AvatarLoader loader;
        QWidget list;
        std::vector<AppAvatar*> avatars;
        for (int i = 0; i < 200; ++i)
            avatars.push_back(new AppAvatar(loader, urls[i % 4], "вера", 40, &list));
        QSignalSpy finished(&loader, &AvatarLoader::finished);

        // Drawing never waits for the network: the plain background shows meanwhile.
        for (AppAvatar* avatar : avatars)
            QCOMPARE(centre(render(*avatar)), kBackground);

        QTRY_COMPARE(finished.count(), 4);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(centre(render(*avatars[i])), loaded[i % 4]);
        for (const char* path : {"/blue.png", "/green.png", "/broken.png", "/missing.png"})
            QCOMPARE(fake.requestsTo("GET", path).size(), 1);
        QVERIFY(fake.requests().size() == 4);
        for (const auto& request : fake.requests())
            QVERIFY(!request.headers.contains("authorization"));
    }

    // A picture that failed is asked for again once the lists reload, not before.
    void failedPictureIsRetriedAfterReload() {
        FakeService fake;
        const QList<QPair<QByteArray, QByteArray>> pngType{{"Content-Type", "image/png"}};
        fake.onJson("GET", "/later.png", 503, "{}");
        AvatarLoader loader;
        AppAvatar avatar(loader, fake.origin() + "/later.png", "вера", 40);
        QSignalSpy finished(&loader, &AvatarLoader::finished);
        render(avatar);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(centre(render(avatar)), kBackground);
        fake.on("GET", "/later.png", {200, pngType, png(0xFF00FF00), 0});
        render(avatar);
        QTest::qWait(100);
        QCOMPARE(fake.requestsTo("GET", "/later.png").size(), 1);
        loader.retryFailed();
        render(avatar);
        QTRY_COMPARE(finished.count(), 2);
        QCOMPARE(centre(render(avatar)), QRgb(0xFF00FF00));
        QCOMPARE(fake.requestsTo("GET", "/later.png").size(), 2);
    }
};

QTEST_MAIN(TestAppAvatar)
#include "tst_app_avatar.moc"
