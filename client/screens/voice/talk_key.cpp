/*
 * Turns presses and releases of one key, from an application-wide event filter or a desktop watch,
 * into an open or closed state. That state is not stored but computed by isOpen() from _on, _held
 * and the running tail timer. Code that changes them therefore reads isOpen() first and passes it
 * to _say(), which signals only a real change.
 */
#include "screens/voice/talk_key.h"

#include "platform/desktop_key.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

TalkKey::TalkKey(QWidget* page, int tailMs) : QObject(page), _page(page) {
    _tail.setSingleShot(true);
    _tail.setInterval(tailMs);
    // A single-shot timer is already inactive when it fires, so isOpen() no longer counts the
    // tail; it was open until now, hence true.
    connect(&_tail, &QTimer::timeout, this, [this] { _say(true); });
    qApp->installEventFilter(this);
}

TalkKey::~TalkKey() {
    qApp->removeEventFilter(this);
}

void TalkKey::configure(bool on, int key) {
    const bool wasOpen = isOpen();
    _on = on;
    _key = key;
    _held = false;
    _tail.stop();
    // The old watch goes before the new one is made. A null result leaves the event filter as the
    // only source.
    _desktop.reset();
    if (_on) {
        _desktop = DesktopKey::watch(key);
        if (_desktop) {
            connect(_desktop.get(), &DesktopKey::pressed, this, &TalkKey::_press);
            connect(_desktop.get(), &DesktopKey::released, this, &TalkKey::_release);
        }
    }
    _say(wasOpen);
}

void TalkKey::_say(bool wasOpen) {
    if (isOpen() != wasOpen)
        Q_EMIT openChanged(isOpen());
}

void TalkKey::_press() {
    const bool wasOpen = isOpen();
    _held = true;
    // A press during the tail cancels it: released at 0 ms and pressed again at 150, the state
    // stays open and nothing is signalled.
    _tail.stop();
    _say(wasOpen);
}

void TalkKey::_release() {
    // A release without a press must not start the tail, which would open the microphone.
    if (!_held)
        return;
    _held = false;
    _tail.start(); // still open until the tail ends
}

bool TalkKey::eventFilter(QObject* watched, QEvent* event) {
    if (!_on || !_page)
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::ApplicationDeactivate ||
        (type == QEvent::WindowDeactivate && watched == _page->window())) {
        if (!_desktop) // else the release still reaches us
            _release();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Taken where the window system hands it to the page's window, before any widget.
    if (key->key() != _key || watched != _page->window()->windowHandle() || !_page->isVisible())
        return false;
    // Repeats are swallowed but change nothing; their releases would otherwise start the tail
    // while the key is still down.
    if (key->isAutoRepeat())
        return true;
    if (type == QEvent::KeyPress)
        _press();
    else
        _release();
    return true;
}
