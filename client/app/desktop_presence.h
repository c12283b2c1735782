#pragma once

#include "app/app_tray.h"
#include "platform/desktop_notifier.h"
#include "platform/launcher_entry.h"

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <chrono>

// The app's presence on the desktop outside its window: the tray icon, the count on the
// taskbar entry and the message notifications, all over the one session bus.
class DesktopPresence : public QObject {
    Q_OBJECT
public:
    // Repainting the tray's picture costs the window's thread some tenths of a millisecond:
    // at most one change of the total shows per `gap`, the latest one.
    static constexpr std::chrono::milliseconds kGap{250};

    explicit DesktopPresence(QDBusConnection bus, QObject* parent = nullptr,
                             std::chrono::milliseconds gap = kGap);

    // The unread total, on the tray icon and the taskbar entry: at once when nothing was
    // shown within the gap, otherwise at its end.
    void setUnreadTotal(int total);

    AppTray& tray() { return _tray; }
    DesktopNotifier& notifier() { return _notifier; }
    const LauncherEntry& launcher() const { return _launcher; }

private:
    void _show();

    AppTray _tray;
    LauncherEntry _launcher;
    DesktopNotifier _notifier;
    QTimer _gap;
    int _total = 0;
};
