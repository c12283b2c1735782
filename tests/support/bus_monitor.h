#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

// What goes over a D-Bus bus, as the bus's own monitor (dbus-monitor) prints it: the test
// counts the method calls a client made. Ended when this object goes.
class BusMonitor {
public:
    explicit BusMonitor(const QString& address);
    ~BusMonitor();
    BusMonitor(const BusMonitor&) = delete;
    BusMonitor& operator=(const BusMonitor&) = delete;

    // Sends a ping of its own on `bus` and waits until the monitor has printed it: once
    // true, everything `bus` sent before is in the count.
    bool sync(const QDBusConnection& bus);
    // The method calls of that name seen so far, to any destination.
    int calls(const QString& member);

private:
    void _read();

    QProcess _monitor;
    QStringList _lines;
    QByteArray _partial;
};
