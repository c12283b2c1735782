#pragma once

#include <QApplication>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

// A D-Bus message bus of the test's own (dbus-daemon with the session configuration, its
// socket in a temporary directory), so that what the test registers meets no one else's
// services and no parallel test's. Ended when this object goes.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    const QString& address() const { return _address; }
    // Makes this the process's session bus: call before the application object exists.
    bool becomeSessionBus() const;

private:
    QTemporaryDir _dir;
    QProcess _daemon;
    QString _address;
};

// The main of a test whose whole process uses a private bus as its session bus: the bus is
// in place before the toolkit first looks for one. `Test` is built with the bus address.
template <class Test> int runOnPrivateSessionBus(int argc, char** argv) {
    PrivateBus bus;
    if (!bus.becomeSessionBus()) {
        qCritical("no private D-Bus session");
        return 1;
    }
    QApplication app(argc, argv);
    Test test(bus.address());
    return QTest::qExec(&test, argc, argv);
}
