#include "app/desktop_presence.h"

DesktopPresence::DesktopPresence(QDBusConnection bus, QObject* parent)
    : QObject(parent), _launcher(bus), _notifier(bus) {}

void DesktopPresence::setUnreadTotal(int total) {
    _tray.setCount(total);
    _launcher.setCount(total);
}
