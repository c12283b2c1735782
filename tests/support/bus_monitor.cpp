/*
 * Runs dbus-monitor as a child process and counts method calls in the lines it prints. Its output
 * is taken in only when calls() runs, so sync() repeats that call until its own ping shows up.
 */
#include "support/bus_monitor.h"

#include "support/process_stop.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QTest>

BusMonitor::BusMonitor(const QString& address) {
    _monitor.start(QStringLiteral("dbus-monitor"),
                   {QStringLiteral("--address"), address, QStringLiteral("type='method_call'")});
    _monitor.waitForStarted(5000);
}

BusMonitor::~BusMonitor() {
    stopProcess(_monitor);
}

// A read can end inside a line; the unfinished rest stays in _partial until a later read brings
// its newline.
void BusMonitor::_read() {
    _partial += _monitor.readAllStandardOutput();
    qsizetype end;
    while ((end = _partial.indexOf('\n')) >= 0) {
        _lines.append(QString::fromUtf8(_partial.left(end)));
        _partial.remove(0, end + 1);
    }
}

int BusMonitor::calls(const QString& member) {
    _read();
    const QString wanted = QStringLiteral("member=") + member;
    int count = 0;
    for (const QString& line : std::as_const(_lines)) {
        // The name ends its line, so matching the end keeps a count of Ping from including
        // PingAll.
        if (line.startsWith(QLatin1String("method call")) && line.endsWith(wanted))
            ++count;
    }
    return count;
}

bool BusMonitor::sync(const QDBusConnection& bus) {
    if (_monitor.state() != QProcess::Running)
        return false;
    // Counted first because lines are kept for good, and the pings of an earlier sync are still
    // among them.
    const int before = calls(QStringLiteral("Ping"));
    // The monitor may still be starting: pinged again until one shows.
    return QTest::qWaitFor(
        [&] {
            QDBusConnection(bus).asyncCall(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
            _monitor.waitForReadyRead(50);
            return calls(QStringLiteral("Ping")) > before;
        },
        10000);
}
