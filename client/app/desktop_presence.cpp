#include "app/desktop_presence.h"

DesktopPresence::DesktopPresence(QDBusConnection bus, QObject* parent,
                                 std::chrono::milliseconds gap)
    : QObject(parent), _launcher(bus), _notifier(bus) {
    _gap.setSingleShot(true);
    _gap.setInterval(gap);
    connect(&_gap, &QTimer::timeout, this, [this] {
        if (_tray.count() != _total)
            _show();
    });
}

void DesktopPresence::setUnreadTotal(int total) {
    _total = qMax(0, total);
    // A burst of messages shows as one change at the end of the gap.
    if (!_gap.isActive())
        _show();
}

void DesktopPresence::_show() {
    _tray.setCount(_total);
    _launcher.setCount(_total);
    _gap.start();
}
