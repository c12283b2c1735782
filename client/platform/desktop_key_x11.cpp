/*
 * Watches one key across the desktop through passive X11 grabs on the root window. `watch` turns
 * the Qt key into a keysym, finds its keycode in the keyboard map, requests the grabs and wraps
 * them in an X11DesktopKey. That object filters the application's native events, emits pressed and
 * released for the grabbed key and gives the grabs back when destroyed. It uses the application's
 * own connection and event filter list, so it must be destroyed before the application object.
 */
#include "platform/desktop_key.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QList>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

namespace {

// X keysyms of the keys one would hold to talk (Latin letters and digits are their
// own code); 0 for one we do not map.
xcb_keysym_t keysymOf(int key) {
    // Function keys have consecutive keysyms from 0xffbe: F5 gives 0xffbe + 4 = 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return 0xffbe + xcb_keysym_t(key - Qt::Key_F1);
    // Qt numbers letters by their capitals, but the small letter's keysym is looked up: Key_T
    // gives 't', 0x74.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return xcb_keysym_t(key - Qt::Key_A + 'a');
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Space)
        return xcb_keysym_t(key);
    switch (key) {
    case Qt::Key_CapsLock:
        return 0xffe5;
    case Qt::Key_ScrollLock:
        return 0xff14;
    case Qt::Key_Pause:
        return 0xff13;
    case Qt::Key_Insert:
        return 0xff63;
    case Qt::Key_QuoteLeft:
        return 0x60;
    case Qt::Key_Menu:
        return 0xff67;
    default:
        return 0;
    }
}

// Returns the first keycode that carries the keysym in any of its columns, or 0, which is no valid
// keycode, when there is none or the map cannot be read.
xcb_keycode_t keycodeOf(xcb_connection_t* c, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode;
    // For a range of 8 to 255 this is 248, which still fits the request's uint8_t.
    const int count = setup->max_keycode - first + 1;
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, xcb_keycode_t(first), uint8_t(count)), nullptr);
    if (!map)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    const int per = map->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int i = 0; i < count && !found; ++i) {
        for (int j = 0; j < per; ++j) {
            // The map is one flat array with `per` keysyms for each keycode: with `first` 8 and
            // `per` 7, index 211 is i 30, j 1, so keycode 38.
            if (syms[i * per + j] == keysym) {
                found = xcb_keycode_t(first + i);
                break;
            }
        }
    }
    // `syms` points into this reply, so it is freed only after the search.
    free(map);
    return found;
}

// Caps Lock and Num Lock must not stop the key from counting.
const QList<uint16_t> kLockCombinations = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                           XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

class X11DesktopKey : public DesktopKey, public QAbstractNativeEventFilter {
public:
    X11DesktopKey(xcb_connection_t* c, xcb_window_t root, xcb_keycode_t code)
        : _c(c), _root(root), _code(code) {
        qApp->installNativeEventFilter(this);
    }
    ~X11DesktopKey() override {
        qApp->removeNativeEventFilter(this);
        for (uint16_t mods : kLockCombinations)
            xcb_ungrab_key(_c, _code, _root, mods);
        // A round trip: the key is free for other programs once this returns.
        free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client with SendEvent; without it the event
        // type remains.
        const uint8_t kind = event->response_type & 0x7f;
        if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE)
            return false;
        // xcb gives press and release events the same layout, so one cast serves both.
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        // Only what the grab brings: keys for our own windows come the usual way.
        if (key->detail != _code || key->event != _root)
            return false;
        if (kind == XCB_KEY_PRESS)
            Q_EMIT pressed();
        else
            Q_EMIT released();
        // True ends the event's handling here, so Qt does not process the key as well.
        return true;
    }

private:
    xcb_connection_t* _c;
    xcb_window_t _root;
    xcb_keycode_t _code;
};

} // namespace

std::unique_ptr<DesktopKey> DesktopKey::watch(int qtKey) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    const xcb_keysym_t keysym = keysymOf(qtKey);
    if (!c || !keysym)
        return nullptr;
    const xcb_keycode_t code = keycodeOf(c, keysym);
    if (!code)
        return nullptr;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    bool refused = false;
    QList<xcb_void_cookie_t> grabs;
    // A grab matches its modifiers exactly, hence one for each lock combination; with Shift or
    // Ctrl also held, none of them matches. All requests go out before the first answer is
    // awaited.
    for (uint16_t mods : kLockCombinations)
        grabs << xcb_grab_key_checked(c, 1, root, mods, code, XCB_GRAB_MODE_ASYNC,
                                      XCB_GRAB_MODE_ASYNC);
    for (const xcb_void_cookie_t& grab : std::as_const(grabs)) {
        if (xcb_generic_error_t* error = xcb_request_check(c, grab)) {
            refused = true;
            free(error);
        }
    }
    // Built even after a refusal, because its destructor is what releases those grabs that did
    // succeed.
    auto watched = std::make_unique<X11DesktopKey>(c, root, code);
    if (refused)
        return nullptr; // another program holds the key: our part of it goes again
    return watched;
}
