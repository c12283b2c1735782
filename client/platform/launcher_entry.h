#pragma once

#include <QDBusConnection>
#include <QString>

// The count on the app's taskbar or dock entry, told to the desktop through the
// launcher-entry signal on the session bus (the toolkit has no badge of its own here).
class LauncherEntry {
public:
    // `desktopId`: the file name of the app's desktop entry, which the dock matches; by
    // default the application's own.
    explicit LauncherEntry(QDBusConnection bus, QString desktopId = {});

    // Sends the count when it changed; none at 0.
    void setCount(int count);
    int count() const { return _count; }

    static const QString kPath;
    static const QString kInterface;

private:
    QDBusConnection _bus;
    QString _appUri;
    int _count = 0;
};
