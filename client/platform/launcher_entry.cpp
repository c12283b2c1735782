/*
 * Tells the desktop the app's count by broadcasting a D-Bus signal whenever the number changes.
 * The last count is kept even without a bus connection, and a repeated value sends nothing.
 */
#include "platform/launcher_entry.h"

#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

const QString LauncherEntry::kPath =
    QStringLiteral("/com/canonical/unity/launcherentry/vesk_messenger");
const QString LauncherEntry::kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");

// A given `desktopId` is used as it is, so it must include the ".desktop" suffix; the
// application's own name gets it added here.
LauncherEntry::LauncherEntry(QDBusConnection bus, QString desktopId)
    : _bus(std::move(bus)),
      _appUri(QStringLiteral("application://") +
              (desktopId.isEmpty() ? QGuiApplication::desktopFileName() + QStringLiteral(".desktop")
                                   : desktopId)) {}

void LauncherEntry::setCount(int count) {
    // Negative counts become 0: after 3, a call with -1 sends 0 and hides the count, and a further
    // 0 sends nothing.
    count = qMax(0, count);
    if (count == _count)
        return;
    _count = count;
    if (!_bus.isConnected())
        return;
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), qint64(count));
    properties.insert(QStringLiteral("count-visible"), count > 0);
    QDBusMessage update = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Update"));
    update << _appUri << properties;
    // A signal: sent and forgotten, nothing waits for a dock.
    _bus.send(update);
}
