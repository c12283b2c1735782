#pragma once

#include "app/navigator.h"

#include <QPointer>
#include <QWidget>

// Taken before a wait in a screen; afterwards, whether the screen is still shown, which
// it must be before it touches itself again. A screen stops being shown when it is
// deleted, and a page also when it leaves the navigator's stack (it may linger a while
// before its owner deletes it). Reads only what it was given, never the screen.
class StillShown {
public:
    // A screen inside another, or a dialog: shown for as long as it exists.
    explicit StillShown(QWidget* screen) : _screen(screen) {}
    // A page of `nav`, which outlives every page.
    StillShown(QWidget* page, const Navigator& nav) : _screen(page), _nav(&nav) {}

    explicit operator bool() const { return _screen && (!_nav || _nav->contains(_screen.data())); }

private:
    QPointer<QWidget> _screen;
    const Navigator* _nav = nullptr;
};
