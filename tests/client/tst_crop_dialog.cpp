/*
 * Opens the crop dialog over a plain window with generated pictures, frames them with synthetic
 * mouse, wheel, key and pinch events, and decodes the returned bytes to check format, size and
 * colours. Fixture starts the dialog's task and finds the dialog among the window's children;
 * tests that need a picture wait on framed() before making gestures or saving. Save or Cancel then
 * finishes the task, and wait() takes its result. The pictures have four differently coloured
 * quadrants and a distinct middle, so a few sampled pixels tell which part was kept.
 */
#include "app/app_setup.h"
#include "support/test_pictures.h"
#include "support/ui_find.h"
#include "theme/app_theme.h"
#include "widgets/crop/crop_geometry.h"
#include "widgets/crop/crop_view.h"
#include "widgets/crop_dialog.h"
#include "widgets/spinner.h"

#include <QImageReader>
#include <QLabel>
#include <QPointingDevice>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace {

using namespace pictures;

// A window with a crop dialog opened over it for `bytes`.
struct Fixture {
    // Members are destroyed in reverse order: the task first, then the window with the dialog
    // inside it, and the theme last, since the dialog was given a reference to it.
    AppTheme theme;
    QWidget window;
    std::optional<QCoro::Task<std::optional<QByteArray>>> result;
    CropDialog* dialog = nullptr;

    explicit Fixture(const QByteArray& bytes) {
        window.resize(800, 600);
        window.show();
        // The dialog is already a child of the window when ask() returns its pending task, which
        // is why it can be looked up on the next line without running the event loop.
        result = CropDialog::ask(&window, theme, bytes);
        dialog = window.findChild<CropDialog*>();
    }

    CropView* view() const { return dialog->view(); }
    QAbstractButton* save() const { return ui::button(dialog, QStringLiteral("Сохранить")); }
    void press(const QString& name) const {
        QAbstractButton* button = ui::button(dialog, name);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Waits for decoding to end, whether or not it succeeded, so a test that needs a picture
    // relies on its file being readable. The limit of 20 seconds leaves room for the very large
    // photo.
    bool framed() const {
        return QTest::qWaitFor([this] { return !dialog->decoding(); }, 20000);
    }
    // Moves the task out, so it may be called once per fixture. An empty optional means the dialog
    // was left without a picture.
    std::optional<QByteArray> wait() { return QCoro::waitFor(std::move(*result)); }
    // Positions are in the view's coordinates and may lie outside it. A drag from (160, 160) by
    // (400, 400) moves through (260, 260), (360, 360) and (460, 460) to (560, 560).
    void drag(QPoint from, QPoint to) const {
        QTest::mousePress(view(), Qt::LeftButton, {}, from);
        // Several steps, as a real drag arrives.
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(view(), from + (to - from) * i / 4);
        QTest::mouseRelease(view(), Qt::LeftButton, {}, to);
    }
    // Positive notches zoom in, negative ones zoom out. Each notch is an event of its own with an
    // angle delta of 120, Qt's usual value for one wheel step.
    void wheel(int notches, QPoint at = {160, 160}) const {
        for (int i = 0; i < std::abs(notches); ++i) {
            QWheelEvent event(at, view()->mapToGlobal(at), {}, {0, notches > 0 ? 120 : -120},
                              Qt::NoButton, {}, Qt::NoScrollPhase, false);
            // sendEvent delivers synchronously, so the view's transform can be read as soon as
            // wheel() returns.
            QApplication::sendEvent(view(), &event);
        }
    }
};

QImage decodeResult(const QByteArray& bytes, QByteArray* format = nullptr) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format has to be asked for before read(): once the image has been read, QImageReader may
    // report an empty format.
    if (format)
        *format = reader.format();
    return reader.read();
}

} // namespace

class TestCropDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setupApplication(); }
    void savingBeforeDecodedGivesNothing();
    void untouchedSaveGivesTheWholeSquare();
    void framingByGestures_data();
    void framingByGestures();
    void zoomStaysWithinRange();
    void cancelAndEscapeGiveNothing();
    void unreadableFileSaysSo();
    void toolkitOnlyFileGivesPng();
    void hugePictureKeepsTheWindowTurning();
    void windowClosingWhileSavingIsHarmless();
};

void TestCropDialog::savingBeforeDecodedGivesNothing() {
    Fixture f(encoded(quadrants(1200, 900), "png"));
    QVERIFY(f.dialog && f.dialog->isVisible());
    QVERIFY(f.dialog->decoding());
    QCOMPARE(f.view()->state(), CropView::State::Decoding);
    QVERIFY(f.view()->findChild<Spinner*>()->isVisible());
    // Pressed while the picture is still decoding: the dialog stays as it was.
    f.press(QStringLiteral("Сохранить"));
    QVERIFY(f.dialog->isVisible());
    QVERIFY(!f.dialog->saving());
    QVERIFY(f.framed());
    QVERIFY(!f.view()->findChild<Spinner*>()->isVisible());
    QVERIFY(f.dialog->isVisible());
    // The early press must not be remembered either: with decoding over, the task is still waiting
    // for an answer.
    QVERIFY(!f.result->isReady());
}

void TestCropDialog::untouchedSaveGivesTheWholeSquare() {
    // Twice as wide as high, so the middle square spans x from 500 to 1500. Output pixel (10, 10)
    // then comes from about (552, 52), in the top left quadrant, and (181, 181) from about (1443,
    // 943), in the bottom right one.
    Fixture f(encoded(quadrants(2000, 1000), "jpg"));
    QVERIFY(f.framed());
    f.press(QStringLiteral("Сохранить"));
    // The crop runs on a worker: the button shows its spinner meanwhile.
    QVERIFY(f.dialog->saving());
    QVERIFY(!f.save()->isEnabled());
    QVERIFY(f.save()->findChild<Spinner*>()->isVisible());
    const auto bytes = f.wait();
    QVERIFY(bytes);
    QByteArray format;
    const QImage out = decodeResult(*bytes, &format);
    // A JPEG source is saved as JPEG. That is lossy, and the crop is also scaled down, so colours
    // are compared with near() and not for equality.
    QCOMPARE(format, QByteArray("jpeg"));
    QCOMPARE(out.size(), QSize(192, 192));
    // The middle square: its centre is the picture's, its corners the four quadrants.
    QVERIFY(near(out.pixelColor(96, 96), kMiddle));
    QVERIFY(near(out.pixelColor(10, 10), kTopLeft));
    QVERIFY(near(out.pixelColor(181, 181), kBottomRight));
}

void TestCropDialog::framingByGestures_data() {
    QTest::addColumn<int>("notches");
    QTest::addColumn<QPoint>("dragBy");
    QTest::addColumn<bool>("doubleClick");
    // What the saved avatar shows: centre, top left, bottom right.
    QTest::addColumn<QList<QColor>>("expected");
    // Dragging right and down pulls the picture that way and brings its top left part into the
    // frame. At this zoom the frame fits inside one quadrant, so all three samples share a colour.
    QTest::newRow("zoomed in, dragged to the top left quadrant")
        << 12 << QPoint(400, 400) << false << QList<QColor>(3, kTopLeft);
    QTest::newRow("zoomed in, dragged to the bottom right quadrant")
        << 12 << QPoint(-400, -400) << false << QList<QColor>(3, kBottomRight);
    QTest::newRow("zoomed in, dragged up: bottom left")
        << 12 << QPoint(400, -400) << false << QList<QColor>(3, kBottomLeft);
    QTest::newRow("a double click brings the middle back, keeping the zoom")
        << 12 << QPoint(400, 400) << true << QList<QColor>{kMiddle, kTopLeft, kBottomRight};
}

void TestCropDialog::framingByGestures() {
    QFETCH(int, notches);
    QFETCH(QPoint, dragBy);
    QFETCH(bool, doubleClick);
    QFETCH(QList<QColor>, expected);
    Fixture f(encoded(quadrants(1000, 1000), "png"));
    QVERIFY(f.framed());
    f.wheel(notches);
    // Twelve notches must reach the upper limit exactly, so every row starts its drag from the
    // same scale.
    QCOMPARE(CropGeometry::scaleOf(f.view()->viewTransform()), CropGeometry::kMaxScale);
    f.drag({160, 160}, QPoint(160, 160) + dragBy);
    if (doubleClick) {
        // The click lands well away from the centre at (50, 50), which shows that the picture
        // returns to the middle wherever it is clicked.
        QTest::mouseDClick(f.view(), Qt::LeftButton, {}, {50, 50});
        QCOMPARE(CropGeometry::scaleOf(f.view()->viewTransform()), CropGeometry::kMaxScale);
    }
    f.press(QStringLiteral("Сохранить"));
    const auto bytes = f.wait();
    QVERIFY(bytes);
    const QImage out = decodeResult(*bytes);
    QCOMPARE(out.size(), QSize(192, 192));
    const QList<QColor> got{out.pixelColor(96, 96), out.pixelColor(12, 12),
                            out.pixelColor(179, 179)};
    for (int i = 0; i < 3; ++i)
        QVERIFY2(near(got[i], expected[i]), qPrintable(describe(got[i])));
}

void TestCropDialog::zoomStaysWithinRange() {
    Fixture f(encoded(quadrants(600, 600), "png"));
    QVERIFY(f.framed());
    // More notches than the range holds, so the scale has to stop at the limit; the 40 notches
    // inwards further down do the same at the other end.
    f.wheel(-20);
    QCOMPARE(CropGeometry::scaleOf(f.view()->viewTransform()), CropGeometry::kMinScale);
    // Zoomed out, the whole picture sits in the middle of the window.
    QCOMPARE(f.view()->viewTransform().map(QPointF(160, 160)), QPointF(160, 160));
    // Keyboard: + zooms in, an arrow pans.
    f.view()->setFocus();
    QTest::keyClick(f.view(), Qt::Key_Plus);
    QVERIFY(CropGeometry::scaleOf(f.view()->viewTransform()) > CropGeometry::kMinScale);
    f.wheel(40);
    QCOMPARE(CropGeometry::scaleOf(f.view()->viewTransform()), CropGeometry::kMaxScale);
    const QTransform before = f.view()->viewTransform();
    QTest::keyClick(f.view(), Qt::Key_Left);
    // Left moves the picture itself 10 units to the left, so the horizontal offset falls.
    QCOMPARE(f.view()->viewTransform().dx(), before.dx() - 10);
    // A touchpad pinch: each event carries the change of scale.
    f.view()->center();
    const auto pinch = [&](qreal change) {
        const QPointF at(160, 160);
        QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(),
                                  2, at, at, f.view()->mapToGlobal(at), change, {});
        QApplication::sendEvent(f.view(), &event);
    };
    // From the maximum, a change of -0.5 lands on 2.0; the larger step of -0.9 that follows must
    // end exactly at the minimum.
    pinch(-0.5);
    QCOMPARE(CropGeometry::scaleOf(f.view()->viewTransform()), 2.0);
    pinch(-0.9);
    QCOMPARE(CropGeometry::scaleOf(f.view()->viewTransform()), CropGeometry::kMinScale);
}

void TestCropDialog::cancelAndEscapeGiveNothing() {
    {
        // Each way of leaving gets its own fixture, because wait() uses up the task.
        Fixture f(encoded(quadrants(300, 300), "png"));
        QVERIFY(f.framed());
        f.press(QStringLiteral("Отмена"));
        QVERIFY(!f.wait());
        // Polled, since the dialog may be deleted a little after its task has finished.
        QTRY_VERIFY(!f.window.findChild<CropDialog*>());
    }
    {
        Fixture f(encoded(quadrants(300, 300), "png"));
        QVERIFY(f.framed());
        QTest::keyClick(f.dialog, Qt::Key_Escape);
        QVERIFY(!f.wait());
    }
}

void TestCropDialog::unreadableFileSaysSo() {
    Fixture f(garbage());
    QTRY_COMPARE(f.view()->state(), CropView::State::Unreadable);
    QVERIFY(!f.dialog->decoding());
    QVERIFY(!f.view()->findChild<Spinner*>()->isVisible());
    QLabel* message = nullptr;
    for (QLabel* label : f.view()->findChildren<QLabel*>()) {
        // Visibility is checked along with the text, so a label that holds the message but stays
        // hidden does not count.
        if (label->isVisible() && label->text() == CropDialog::kUnreadableText)
            message = label;
    }
    QVERIFY(message);
    f.press(QStringLiteral("Сохранить"));
    QVERIFY(!f.dialog->saving());
    QVERIFY(f.dialog->isVisible());
    // Leaves time for a result that should not come. Save has nothing to crop here, so the dialog
    // stays open until Cancel ends it with no bytes.
    QTest::qWait(50);
    QVERIFY(!f.result->isReady());
    f.press(QStringLiteral("Отмена"));
    QVERIFY(!f.wait());
}

void TestCropDialog::toolkitOnlyFileGivesPng() {
    // An ICNS source takes another path than the JPEG one: the result is a PNG of 96 by 96 instead
    // of a JPEG of 192 by 192.
    Fixture f(encoded(quadrants(400, 400, QImage::Format_ARGB32), "icns"));
    QVERIFY(f.framed());
    QCOMPARE(f.view()->state(), CropView::State::Ready);
    f.press(QStringLiteral("Сохранить"));
    const auto bytes = f.wait();
    QVERIFY(bytes);
    QByteArray format;
    const QImage out = decodeResult(*bytes, &format);
    QCOMPARE(format, QByteArray("png"));
    QCOMPARE(out.size(), QSize(96, 96));
    QVERIFY(near(out.pixelColor(48, 48), kMiddle));
    // Each output pixel covers about 4.2 source pixels, so (5, 90) comes from around (21, 375), in
    // the bottom left quadrant.
    QVERIFY(near(out.pixelColor(5, 90), kBottomLeft));
}

void TestCropDialog::hugePictureKeepsTheWindowTurning() {
    // A 40-megapixel photo: decoding and cropping it take a while. The window must keep
    // handling events all along: count the turns of its event loop while it works.
    const QByteArray photo = encoded(quadrants(8000, 5000), "jpg", 80);
    int turns = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    // Started before the dialog opens, so that turns are counted from the moment decoding begins.
    ticker.start();
    Fixture f(photo);
    QVERIFY(f.dialog->decoding());
    QVERIFY(f.view()->findChild<Spinner*>()->isSpinning());
    // No tick has been handled yet, so opening the dialog did not run the event loop itself; the
    // turns counted below belong to the wait.
    QCOMPARE(turns, 0);
    QVERIFY(f.framed());
    QVERIFY2(turns >= 2, qPrintable(QString::number(turns)));

    // Cropping is counted afresh, otherwise the turns gathered during decoding would hide a stall
    // while saving.
    turns = 0;
    f.press(QStringLiteral("Сохранить"));
    QVERIFY(f.dialog->saving());
    QVERIFY(f.save()->findChild<Spinner*>()->isSpinning());
    const auto bytes = f.wait();
    QVERIFY2(turns >= 2, qPrintable(QString::number(turns)));
    QVERIFY(bytes);
    const QImage out = decodeResult(*bytes);
    QCOMPARE(out.size(), QSize(192, 192));
    QVERIFY(near(out.pixelColor(96, 96), kMiddle));
}

void TestCropDialog::windowClosingWhileSavingIsHarmless() {
    // Held by pointer so that the window and dialog can be destroyed in the middle of the test,
    // while a save is running.
    auto f = std::make_unique<Fixture>(encoded(quadrants(3000, 3000), "png"));
    QVERIFY(f->framed());
    f->press(QStringLiteral("Сохранить"));
    QVERIFY(f->dialog->saving());
    // The task is moved out first so that it outlives the fixture and can still be awaited. It
    // must then finish with an empty result instead of hanging on a dialog that is gone.
    auto result = std::move(*f->result);
    f->result.reset();
    f.reset(); // the window and the dialog go while the worker still crops
    QVERIFY(!QCoro::waitFor(std::move(result)));
    QTest::qWait(100); // the worker's late answer lands on nothing
}

QTEST_MAIN(TestCropDialog)
#include "tst_crop_dialog.moc"
