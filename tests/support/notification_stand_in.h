#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A desktop notification service of the test's own, on a bus connection of its own: it
// records every call as the bus delivered it and raises the service's signals on demand,
// as a desktop does when the user clicks or dismisses a notification.
class NotificationStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0; // what the service answered
    };

    // Connects to the bus at `address` and takes the service's name there.
    NotificationStandIn(const QString& address, QStringList capabilities);
    ~NotificationStandIn() override;

    bool registered() const { return _registered; }
    const QList<Shown>& shown() const { return _shown; }
    const QList<uint>& closed() const { return _closed; }
    // The size and pixels of the "image-data" hint of a call; a null image without one.
    static QImage imageOf(const Shown& call);

    void click(uint id) { Q_EMIT ActionInvoked(id, QStringLiteral("default")); }
    void invoke(uint id, const QString& action) { Q_EMIT ActionInvoked(id, action); }
    void dismiss(uint id) { Q_EMIT NotificationClosed(id, 2); }

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QString _name;
    QDBusConnection _bus;
    QStringList _capabilities;
    bool _registered = false;
    QList<Shown> _shown;
    QList<uint> _closed;
    uint _lastId = 0;
};
