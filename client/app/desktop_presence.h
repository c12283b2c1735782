#pragma once

#include "app/app_tray.h"
#include "platform/desktop_notifier.h"
#include "platform/launcher_entry.h"

#include <QDBusConnection>
#include <QObject>

// The app's presence on the desktop outside its window: the tray icon, the count on the
// taskbar entry and the message notifications, all over the one session bus.
class DesktopPresence : public QObject {
    Q_OBJECT
public:
    explicit DesktopPresence(QDBusConnection bus, QObject* parent = nullptr);

    // The unread total, on the tray icon and the taskbar entry.
    void setUnreadTotal(int total);

    AppTray& tray() { return _tray; }
    DesktopNotifier& notifier() { return _notifier; }
    const LauncherEntry& launcher() const { return _launcher; }

private:
    AppTray _tray;
    LauncherEntry _launcher;
    DesktopNotifier _notifier;
};
