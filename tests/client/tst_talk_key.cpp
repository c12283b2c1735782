// Push to talk on a real X server (scripts/with-display): the key counts in our window and,
// through a grab that exists only while push to talk is on, in other programs' windows.
#include "app/app_setup.h"
#include "screens/voice/talk_key.h"

#include <QLibrary>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace {

// A second X client, as another program would be: Xlib and the XTest extension, loaded
// here so the build needs neither's headers. XTest presses keys at the server, as a
// keyboard does.
class OtherProgram {
public:
    // Any library or function that cannot be found leaves _display null, so ready() is false and
    // the tests that need a second program skip instead of failing.
    OtherProgram() {
        _x11.setFileNameAndVersion(QStringLiteral("X11"), 6);
        _xtst.setFileNameAndVersion(QStringLiteral("Xtst"), 6);
        if (!_x11.load() || !_xtst.load())
            return;
        open = reinterpret_cast<Open>(_x11.resolve("XOpenDisplay"));
        close = reinterpret_cast<Close>(_x11.resolve("XCloseDisplay"));
        keycode = reinterpret_cast<Keycode>(_x11.resolve("XKeysymToKeycode"));
        grab = reinterpret_cast<Grab>(_x11.resolve("XGrabKey"));
        ungrab = reinterpret_cast<Ungrab>(_x11.resolve("XUngrabKey"));
        sync = reinterpret_cast<Sync>(_x11.resolve("XSync"));
        root = reinterpret_cast<Root>(_x11.resolve("XDefaultRootWindow"));
        onError = reinterpret_cast<OnError>(_x11.resolve("XSetErrorHandler"));
        fake = reinterpret_cast<Fake>(_xtst.resolve("XTestFakeKeyEvent"));
        create = reinterpret_cast<Create>(_x11.resolve("XCreateSimpleWindow"));
        map = reinterpret_cast<Map>(_x11.resolve("XMapWindow"));
        focus = reinterpret_cast<Focus>(_x11.resolve("XSetInputFocus"));
        // The connection is opened only once every function is known, so the other methods need no
        // null checks of their own after ready(). A null name makes Xlib use the DISPLAY variable.
        if (open && close && keycode && grab && ungrab && sync && root && onError && fake &&
            create && map && focus)
            _display = open(nullptr);
    }
    ~OtherProgram() {
        if (_display)
            close(_display);
    }
    bool ready() const { return _display != nullptr; }

    // Whether this program may take the key itself (no other holds it).
    bool canGrab(unsigned long keysym) {
        // Xlib takes a plain function pointer, so the handler below cannot capture a local; a
        // static is reachable without capturing. It outlives the call and has to be cleared each
        // time.
        static bool refused = false;
        refused = false;
        // Xlib's default handler ends the process on an error, and a refused grab is reported as
        // one.
        auto previous = onError([](void*, void*) {
            refused = true;
            return 0;
        });
        const unsigned char code = keycode(_display, keysym);
        grab(_display, code, 0, root(_display), 1, 1, 1);
        // Requests are buffered and errors come back later. XSync waits for the server to deal
        // with them, so a refusal has set the flag by the time it returns.
        sync(_display, 0);
        // Give the key back at once, or this trial grab would itself keep TalkKey from taking it.
        // The second sync lets any late error arrive while the replacement handler is still in
        // place.
        ungrab(_display, code, 0, root(_display));
        sync(_display, 0);
        onError(previous);
        return !refused;
    }
    // A window of this program, shown and given the keyboard focus.
    bool focusOwnWindow() {
        const unsigned long window = create(_display, root(_display), 700, 100, 200, 200, 0, 0, 0);
        map(_display, window);
        sync(_display, 0);
        static bool refused = false;
        auto previous = onError([](void*, void*) {
            refused = true;
            return 0;
        });
        bool focused = false;
        // The server refuses focus to a window that is not viewable yet, and mapping may take a
        // moment. Up to 50 tries, 20 ms apart, allow about a second.
        for (int attempt = 0; attempt < 50 && !focused; ++attempt) {
            refused = false;
            focus(_display, window, 2 /* RevertToParent */, 0 /* CurrentTime */);
            sync(_display, 0);
            focused = !refused;
            if (!focused)
                QTest::qWait(20); // not viewable yet
        }
        onError(previous);
        return focused;
    }
    void key(unsigned long keysym, bool down) {
        // XTest wants the keycode of the current keyboard layout, not the keysym. The sync pushes
        // the event out now instead of leaving it in the buffer.
        fake(_display, keycode(_display, keysym), down ? 1 : 0, 0);
        sync(_display, 0);
    }

private:
    using Open = void* (*)(const char*);
    using Close = int (*)(void*);
    using Keycode = unsigned char (*)(void*, unsigned long);
    using Grab = int (*)(void*, int, unsigned int, unsigned long, int, int, int);
    using Ungrab = int (*)(void*, int, unsigned int, unsigned long);
    using Sync = int (*)(void*, int);
    using Root = unsigned long (*)(void*);
    using Handler = int (*)(void*, void*);
    using OnError = Handler (*)(Handler);
    using Fake = int (*)(void*, unsigned int, int, unsigned long);
    using Create = unsigned long (*)(void*, unsigned long, int, int, unsigned int, unsigned int,
                                     unsigned int, unsigned long, unsigned long);
    using Map = int (*)(void*, unsigned long);
    using Focus = int (*)(void*, unsigned long, int, unsigned long);
    // Display and event pointers are passed as void*, so these signatures must match Xlib's by
    // hand; the compiler cannot check them against the resolved functions.
    Open open = nullptr;
    Close close = nullptr;
    Keycode keycode = nullptr;
    Grab grab = nullptr;
    Ungrab ungrab = nullptr;
    Sync sync = nullptr;
    Root root = nullptr;
    OnError onError = nullptr;
    Fake fake = nullptr;
    Create create = nullptr;
    Map map = nullptr;
    Focus focus = nullptr;
    QLibrary _x11, _xtst;
    // Set only when everything was resolved and the server accepted the connection; the destructor
    // relies on that to call close.
    void* _display = nullptr;
};

// The X keysym for the key that TalkKey is given as Qt::Key_F9; change both together.
constexpr unsigned long kF9 = 0xffc6;

} // namespace

class TestTalkKey : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        setupApplication();
        // A skip in initTestCase skips the whole class, so no test runs on another platform
        // plugin.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (scripts/with-display)");
    }

    void keyInOurWindowWithTail() {
        QWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The second argument is the tail in milliseconds: the key stays open that long after
        // release, so isOpen() is still true just after keyRelease and false a little later.
        TalkKey talk(&page, 50);
        talk.configure(true, Qt::Key_F9);
        QVERIFY(!talk.isOpen());
        QTest::keyPress(page.windowHandle(), Qt::Key_F9);
        QVERIFY(talk.isOpen());
        QTest::keyRelease(page.windowHandle(), Qt::Key_F9);
        QVERIFY(talk.isOpen());
        QTRY_VERIFY(!talk.isOpen());
    }

    // The grab is there while push to talk is on, and only then.
    void desktopGrabOnlyWhileOn() {
        OtherProgram other;
        if (!other.ready())
            QSKIP("no Xlib/XTest to play another program");
        QWidget page;
        page.show();
        TalkKey talk(&page);
        // Checks that the key is free to begin with; otherwise a grab held by some other program
        // would pass for TalkKey's own below.
        QVERIFY(other.canGrab(kF9));
        talk.configure(true, Qt::Key_F9);
        QVERIFY(talk.watchesDesktop());
        QVERIFY(!other.canGrab(kF9));
        talk.configure(false, Qt::Key_F9);
        QVERIFY(!talk.watchesDesktop());
        // Asked straight after configure(), without running the event loop, so the release must
        // have reached the server by then.
        QVERIFY(other.canGrab(kF9));
    }

    // The key pressed while another window has focus still opens the microphone.
    void keyWhileAnotherWindowHasFocus() {
        OtherProgram other;
        if (!other.ready())
            QSKIP("no Xlib/XTest to play another program");
        QWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The focus has to leave the page first, or the key would arrive through the page's own
        // window and prove nothing about the grab.
        QVERIFY(other.focusOwnWindow());
        QTRY_VERIFY(!page.isActiveWindow());
        TalkKey talk(&page, 50);
        talk.configure(true, Qt::Key_F9);
        QSignalSpy changes(&talk, &TalkKey::openChanged);
        other.key(kF9, true);
        // The press travels through the X server and reaches TalkKey only when the event loop
        // runs, hence the retrying check.
        QTRY_VERIFY(talk.isOpen());
        other.key(kF9, false);
        QTRY_VERIFY(!talk.isOpen());
        // One opening and one closing: the press and release must not be counted twice, nor the
        // tail reported separately.
        QCOMPARE(changes.size(), 2);
    }
};

QTEST_MAIN(TestTalkKey)
#include "tst_talk_key.moc"
