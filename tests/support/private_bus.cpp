/*
 * Runs dbus-daemon as a child process and takes the bus address from the first line it prints;
 * without that line the address stays empty and becomeSessionBus() fails.
 */
#include "support/private_bus.h"

#include "support/process_stop.h"

PrivateBus::PrivateBus() {
    // --nofork keeps the daemon in this very process, so stopProcess() reaches it.
    _daemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1"),
                   QStringLiteral("--address=unix:dir=") + _dir.path()});
    if (!_daemon.waitForStarted(5000))
        return;
    // The daemon prints its address once it listens.
    while (!_daemon.canReadLine() && _daemon.waitForReadyRead(5000)) {
    }
    _address = QString::fromUtf8(_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    stopProcess(_daemon);
}

bool PrivateBus::becomeSessionBus() const {
    return !_address.isEmpty() && qputenv("DBUS_SESSION_BUS_ADDRESS", _address.toUtf8());
}
