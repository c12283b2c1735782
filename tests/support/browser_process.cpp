#include "support/browser_process.h"

#include "support/process_stop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QStandardPaths>
#include <QThread>
#include <unistd.h>

namespace {

constexpr qsizetype kLogTail = 16 * 1024;

QStringList arguments(const QString& profile, const QUrl& page) {
    QStringList args = {
        QStringLiteral("--headless=new"),
        QStringLiteral("--user-data-dir=") + profile,
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-quic"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-default-apps"),
        // Muting the output leaves WebAudio's analysis of received tracks untouched.
        QStringLiteral("--mute-audio"),
        QStringLiteral("--autoplay-policy=no-user-gesture-required"),
        QStringLiteral("--use-fake-ui-for-media-stream"),
        QStringLiteral("--allow-loopback-in-peer-connection"),
        // Host candidates hidden behind mDNS names would be announced by multicast.
        QStringLiteral("--disable-features=WebRtcHideLocalIpsWithMdns"),
        QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"),
    };
    // Chromium's sandbox refuses to run as root; as any other user it stays on.
    if (geteuid() == 0)
        args << QStringLiteral("--no-sandbox");
    args << page.toString();
    return args;
}

} // namespace

bool BrowserProcess::onlyLoopback() {
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    return std::all_of(all.begin(), all.end(),
                       [](const QHostAddress& a) { return a.isLoopback(); });
}

QString BrowserProcess::executable() {
    const QString chosen = qEnvironmentVariable("VESK_CHROMIUM");
    if (!chosen.isEmpty())
        return chosen;
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

bool BrowserProcess::start(const QUrl& page) {
    const QString program = executable();
    if (program.isEmpty() || !_profile.isValid())
        return false;
    _process.setProcessChannelMode(QProcess::MergedChannels);
    // No accessibility bus started on the test's session bus for a window nobody reads.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    _process.setProcessEnvironment(env);
    _process.start(program, arguments(_profile.path(), page));
    return _process.waitForStarted(10000);
}

void BrowserProcess::stop() {
    if (_process.state() == QProcess::NotRunning)
        return;
    stopProcess(_process);
    log();
    // Its helper processes may still write into the profile for a moment after it ends.
    QElapsedTimer waited;
    waited.start();
    while (!QDir(_profile.path()).removeRecursively() && waited.elapsed() < 2000)
        QThread::msleep(20);
}

QByteArray BrowserProcess::log() {
    // Without a system bus Chromium complains on every start; that says nothing here.
    for (const QByteArray& line : _process.readAll().split('\n')) {
        if (!line.isEmpty() && !line.contains("dbus/"))
            _log += line + '\n';
    }
    if (_log.size() > kLogTail)
        _log = _log.right(kLogTail);
    return _log;
}
