/*
 * Checks with worked numbers which square is cut from a zoomed and panned picture, and how far
 * that view may move. The window is 320 units wide and a picture is first fitted into it, so 1000
 * pixels are drawn at 0.32 units each; the view transform comes on top of that fit. Data functions
 * supply rows of picture, view and expected result for the slots of the same name. No state passes
 * between the tests.
 */
#include "widgets/crop/crop_geometry.h"

#include <QTest>

using CropGeometry::Square;

// Makes the optional square a metatype, so that the "expected" column can store it and QFETCH can
// read it back.
Q_DECLARE_METATYPE(std::optional<Square>)

namespace {

// The view after zooming by `k` about the window's centre and then moving the content
// by (dx, dy) window units.
QTransform zoomedAndMoved(qreal k, qreal dx = 0, qreal dy = 0) {
    // Keeps the window's middle in place: x goes to k·x + 160 − 160k, so 160 maps to 160. Zoom 2
    // shifts by −160, zoom 4 by −480 and zoom 0.5 by +80.
    const qreal shift = 160 - 160 * k;
    return QTransform(k, 0, 0, k, shift + dx, shift + dy);
}

} // namespace

class TestCropGeometry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cropSquare_data();
    void cropSquare();
    void boundaryFollowsThePicture();
    void clampedKeepsZoomAndWindowInBounds_data();
    void clampedKeepsZoomAndWindowInBounds();
    void centeredKeepsZoom();
};

void TestCropGeometry::cropSquare_data() {
    QTest::addColumn<QSizeF>("picture");
    QTest::addColumn<QTransform>("view");
    QTest::addColumn<std::optional<Square>>("expected");

    const QSizeF square(1000, 1000);
    QTest::newRow("1000², untouched")
        << square << QTransform() << std::optional(Square{0, 0, 1000});
    // At 0.16 units per pixel the window spans 2000 pixels, but the side is held to the short
    // edge, 1000, and centred: (2000 − 1000) / 2 = 500.
    QTest::newRow("2000×1000, untouched: the middle square")
        << QSizeF(2000, 1000) << QTransform() << std::optional(Square{500, 0, 1000});
    QTest::newRow("1000×2000, untouched")
        << QSizeF(1000, 2000) << QTransform() << std::optional(Square{0, 500, 1000});
    QTest::newRow("zoom 2 about the centre")
        << square << zoomedAndMoved(2) << std::optional(Square{250, 250, 500});
    QTest::newRow("zoom 0.5: window wider than the picture")
        << square << zoomedAndMoved(0.5) << std::optional(Square{0, 0, 1000});
    QTest::newRow("2000×1000 at zoom 4")
        << QSizeF(2000, 1000) << zoomedAndMoved(4) << std::optional(Square{750, 250, 500});
    // At 0.64 units per pixel a move of 400 is 625 pixels, which takes x from 250 to −375. The
    // square is pushed back to 0 and keeps its side.
    QTest::newRow("centre left of the picture")
        << square << zoomedAndMoved(2, 400, 0) << std::optional(Square{0, 250, 500});
    QTest::newRow("centre right of the picture")
        << square << zoomedAndMoved(2, -400, 0) << std::optional(Square{500, 250, 500});
    QTest::newRow("centre above the picture")
        << square << zoomedAndMoved(2, 0, 400) << std::optional(Square{250, 0, 500});
    QTest::newRow("centre below the picture")
        << square << zoomedAndMoved(2, 0, -400) << std::optional(Square{250, 500, 500});
    // 32 / 0.64 = 50 and −16 / 0.64 = −25, and the square moves against the content: 250 − 50 =
    // 200, 250 + 25 = 275.
    QTest::newRow("a little pan keeps the side")
        << square << zoomedAndMoved(2, 32, -16) << std::optional(Square{200, 275, 500});
    QTest::newRow("no inverse") << square << QTransform(0, 0, 0, 0, 10, 10)
                                << std::optional<Square>();
    QTest::newRow("no picture") << QSizeF(0, 0) << QTransform() << std::optional<Square>();
}

void TestCropGeometry::cropSquare() {
    QFETCH(QSizeF, picture);
    QFETCH(QTransform, view);
    QFETCH(std::optional<Square>, expected);
    const auto got = CropGeometry::cropSquare(view, picture);
    // Comparing presence first ends the test on a mismatch, so the values below are read when both
    // sides have one.
    QCOMPARE(got.has_value(), expected.has_value());
    if (!got)
        return;
    // Within a millionth of a pixel: the fit scale is not exact in binary.
    const auto near = [](qreal a, qreal b) { return qAbs(a - b) < 1e-6; };
    QVERIFY2(
        near(got->x, expected->x) && near(got->y, expected->y) && near(got->side, expected->side),
        qPrintable(QStringLiteral("got x %1 y %2 side %3").arg(got->x).arg(got->y).arg(got->side)));
}

void TestCropGeometry::boundaryFollowsThePicture() {
    QCOMPARE(CropGeometry::boundary(std::nullopt), QMarginsF(100, 100, 100, 100));
    // 2000×1000 is drawn 320×160, 80 below the box's top.
    QCOMPARE(CropGeometry::boundary(QSizeF(2000, 1000)), QMarginsF(100, 180, 100, 180));
    // Drawn 160×320, so the spare 80 goes to the left and right: 100 + 80 = 180.
    QCOMPARE(CropGeometry::boundary(QSizeF(500, 1000)), QMarginsF(180, 100, 180, 100));
}

void TestCropGeometry::clampedKeepsZoomAndWindowInBounds_data() {
    QTest::addColumn<QSizeF>("picture");
    QTest::addColumn<QTransform>("view");
    QTest::addColumn<QTransform>("expected");
    const QSizeF square(1000, 1000);
    QTest::newRow("inside stays") << square << zoomedAndMoved(2, 50, -50)
                                  << zoomedAndMoved(2, 50, -50);
    // The shift goes from −800 to −480, so the zoom is cut back about the window's centre, not
    // about the origin.
    QTest::newRow("zoom above 4") << square << zoomedAndMoved(6) << zoomedAndMoved(4);
    // At zoom 0.5 the picture with both margins is (320 + 200) · 0.5 = 260 wide, less than the
    // window, so it is centred.
    QTest::newRow("zoom below 0.5, centred")
        << square << QTransform(0.2, 0, 0, 0.2, 0, 0) << zoomedAndMoved(0.5);
    QTest::newRow("pan right stops 100 past the edge")
        << square << QTransform::fromTranslate(300, 0) << QTransform::fromTranslate(100, 0);
    QTest::newRow("pan up stops 100 past the edge")
        << square << QTransform::fromTranslate(0, -250) << QTransform::fromTranslate(0, -100);
    QTest::newRow("the short side moves by its own margin")
        << QSizeF(2000, 1000) << QTransform::fromTranslate(0, 300)
        << QTransform::fromTranslate(0, 180);
    // The margin grows with the zoom: the shift −480 + 2000 = 1520 stops at 4 · 100 = 400, while y
    // stays at −480.
    QTest::newRow("zoom 4 pans far")
        << square << zoomedAndMoved(4, 2000, 0) << QTransform(4, 0, 0, 4, 400, -480);
}

void TestCropGeometry::clampedKeepsZoomAndWindowInBounds() {
    QFETCH(QSizeF, picture);
    QFETCH(QTransform, view);
    QFETCH(QTransform, expected);
    QCOMPARE(CropGeometry::clamped(view, picture), expected);
}

void TestCropGeometry::centeredKeepsZoom() {
    QCOMPARE(CropGeometry::centered(zoomedAndMoved(2, 70, -30)), zoomedAndMoved(2));
    QCOMPARE(CropGeometry::centered(QTransform::fromTranslate(-40, 12)), QTransform());
    QCOMPARE(CropGeometry::scaleOf(zoomedAndMoved(3.5, 10, 10)), 3.5);
}

QTEST_APPLESS_MAIN(TestCropGeometry)
#include "tst_crop_geometry.moc"
