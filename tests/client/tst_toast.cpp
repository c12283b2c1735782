/*
 * Shows toasts through showToast and checks their look, lifetime and place in the window. Each
 * test gets a fresh 800 by 600 window from init, and Toast::current finds the toast belonging to a
 * window. Time is handled through the toast's own timer, which tests inspect or restart, so none
 * waits the full three seconds. Placement is checked against the window's size, before and after
 * it changes.
 */
#include "utils/toast.h"

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

class TestToast : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void showsMessageCentredInWhite();
    void background_data();
    void background();
    void secondReplacesFirstAtOnce();
    void lastsThreeSeconds();
    void hidesItselfWhenTimeIsUp();
    void floatsAtBottomWithMargins();
    void followsWindowResize();
    void eachWindowHasItsOwn();
    void shownFromAChildWidget();

private:
    // Owned by the test: made in init, deleted in cleanup. A toast is its child, so it goes with
    // it and cannot leak into the next test.
    QWidget* _window = nullptr;
};

void TestToast::init() {
    _window = new QWidget;
    _window->resize(800, 600);
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window));
}

void TestToast::cleanup() {
    delete _window;
    _window = nullptr;
}

void TestToast::showsMessageCentredInWhite() {
    showToast(_window, QStringLiteral("Заполните поля"));
    Toast* toast = Toast::current(_window);
    QVERIFY(toast);
    QVERIFY(toast->isVisible());
    QCOMPARE(toast->message(), QStringLiteral("Заполните поля"));
    auto* label = toast->findChild<QLabel*>();
    QVERIFY(label);
    // Style rules may reach the palette only when a widget is polished, so force that before
    // reading the colour.
    label->ensurePolished();
    QVERIFY(label->alignment() & Qt::AlignHCenter);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
}

void TestToast::background_data() {
    // Tells "no colour given" apart from a colour: false passes nullopt to showToast, and the
    // given column is then ignored.
    QTest::addColumn<bool>("hasColor");
    QTest::addColumn<QColor>("given");
    QTest::addColumn<QRgb>("expected");
    // 85 % of 255 rounds to 217 (0xD9).
    QTest::newRow("none is black") << false << QColor() << 0xD9000000u;
    QTest::newRow("errorRed") << true << QColor::fromRgba(0xFFEF4444) << 0xD9EF4444u;
    QTest::newRow("successGreen") << true << QColor::fromRgba(0xFF4ADE80) << 0xD94ADE80u;
    // The given alpha is replaced, not multiplied: 0x20 becomes 0xD9, the same as for an opaque
    // colour.
    QTest::newRow("translucent colour gets 85 % too")
        << true << QColor::fromRgba(0x20112233) << 0xD9112233u;
}

void TestToast::background() {
    QFETCH(bool, hasColor);
    QFETCH(QColor, given);
    QFETCH(QRgb, expected);
    showToast(_window, QStringLiteral("x"), hasColor ? std::optional(given) : std::nullopt);
    Toast* toast = Toast::current(_window);
    QVERIFY(toast);
    QCOMPARE(toast->background().rgba(), expected);
    // The painted pixels carry it too: the middle of the box over a white window.
    QPalette white = _window->palette();
    white.setColor(QPalette::Window, Qt::white);
    _window->setPalette(white);
    _window->setAutoFillBackground(true);
    const QImage shot = _window->grab().toImage();
    const QPoint middle = toast->geometry().center();
    // Taken 3 pixels below the top edge instead of at the centre, where white lettering could be
    // hit.
    const QColor painted = shot.pixelColor(middle.x(), toast->geometry().top() + 3);
    QColor ideal = QColor::fromRgba(expected);
    // What the box should look like over white: 217 / 255 is about 0.851, and the rest is the
    // window. For errorRed, green 0x44 is 68, giving 68 * 0.851 + 255 * 0.149, or 96. The checks
    // allow 3 either way for rounding.
    const auto blend = [&](int c) { return qRound(c * 0.851 + 255 * 0.149); };
    QVERIFY(qAbs(painted.red() - blend(ideal.red())) <= 3);
    QVERIFY(qAbs(painted.green() - blend(ideal.green())) <= 3);
    QVERIFY(qAbs(painted.blue() - blend(ideal.blue())) <= 3);
}

void TestToast::secondReplacesFirstAtOnce() {
    showToast(_window, QStringLiteral("first"));
    QPointer<Toast> first = Toast::current(_window);
    QVERIFY(first);
    first->timer()->stop();
    // If the second toast took over this timer or its remaining time, the checks on 3000 and 2800
    // below would fail.
    first->timer()->start(1000); // pretend most of its time has passed
    showToast(_window, QStringLiteral("second"));
    // Gone without a trip through the event loop, and never queued.
    QVERIFY(first.isNull());
    const auto all = _window->findChildren<Toast*>();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first()->message(), QStringLiteral("second"));
    QVERIFY(all.first()->timer()->isActive());
    // Its own full time (a coarse timer may report up to 5 % less).
    QCOMPARE(all.first()->timer()->interval(), 3000);
    // Five per cent of 3000 is 150, so 2850 may be reported at the start; 2800 leaves 50 ms for
    // the test itself.
    QVERIFY2(all.first()->timer()->remainingTime() > 2800,
             qPrintable(QString::number(all.first()->timer()->remainingTime())));
}

void TestToast::lastsThreeSeconds() {
    showToast(_window, QStringLiteral("x"));
    Toast* toast = Toast::current(_window);
    QVERIFY(toast);
    QVERIFY(toast->timer()->isActive());
    QVERIFY(toast->timer()->isSingleShot());
    QCOMPARE(toast->timer()->interval(), 3000);
}

void TestToast::hidesItselfWhenTimeIsUp() {
    showToast(_window, QStringLiteral("x"));
    QPointer<Toast> toast = Toast::current(_window);
    QVERIFY(toast);
    // Let the timer run out now instead of after three seconds.
    toast->timer()->start(0);
    // The toast may stop being current before it is deleted, so the two are awaited separately.
    QTRY_VERIFY(!Toast::current(_window));
    QTRY_VERIFY(toast.isNull());
}

void TestToast::floatsAtBottomWithMargins() {
    showToast(_window, QStringLiteral("x"));
    Toast* toast = Toast::current(_window);
    QVERIFY(toast);
    const QRect box = toast->geometry();
    QCOMPARE(box.left(), 60);
    // QRect::right() is the last column inside the box, hence the 1: in an 800 wide window the box
    // covers columns 60 to 739, and 800 - 739 - 1 is 60.
    QCOMPARE(_window->width() - box.right() - 1, 60);
    QCOMPARE(box.bottom(), _window->height() - 1);
    QVERIFY(box.height() > 20);
    QVERIFY(box.height() < 120);
}

void TestToast::followsWindowResize() {
    showToast(_window, QString(400, QLatin1Char('w')) + QStringLiteral(" end"));
    Toast* toast = Toast::current(_window);
    QVERIFY(toast);
    _window->resize(500, 300);
    // Both side margins of 60 stay, so the width becomes 380. The move follows the resize event,
    // so wait for it.
    QTRY_COMPARE(toast->geometry().width(), 500 - 120);
    QCOMPARE(toast->geometry().bottom(), 299);
    // A long text wraps but never reaches above the top margin.
    _window->resize(200, 90);
    QTRY_COMPARE(toast->geometry().width(), 200 - 120);
    // The window is 90 high, so with its top at 60 or lower the box has at most 30 rows, however
    // many lines the text needs at 80 wide.
    QVERIFY(toast->geometry().top() >= 60);
}

void TestToast::eachWindowHasItsOwn() {
    QWidget other;
    other.resize(400, 300);
    other.show();
    showToast(_window, QStringLiteral("a"));
    showToast(&other, QStringLiteral("b"));
    // Showing the second toast must not replace the first: the rule of one toast at a time holds
    // per window.
    QVERIFY(Toast::current(_window));
    QCOMPARE(Toast::current(_window)->message(), QStringLiteral("a"));
    QCOMPARE(Toast::current(&other)->message(), QStringLiteral("b"));
}

void TestToast::shownFromAChildWidget() {
    auto* child = new QWidget(_window);
    auto* grandChild = new QWidget(child);
    showToast(grandChild, QStringLiteral("x"));
    Toast* toast = Toast::current(_window);
    QVERIFY(toast);
    QCOMPARE(toast->parentWidget(), _window);
    // The toast is attached to the top-level window, and current() on the child does not climb to
    // find it there.
    QVERIFY(!Toast::current(child));
}

QTEST_MAIN(TestToast)
#include "tst_toast.moc"
