#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// Headless Chromium showing one page, with a fresh profile, no DNS, no background
// services and WebRTC kept to loopback. Stopped when this object goes.
class BrowserProcess {
public:
    BrowserProcess() = default;
    ~BrowserProcess() { stop(); }
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    // VESK_CHROMIUM, else "chromium" on PATH; empty when there is none.
    static QString executable();
    // Whether a missing browser fails the tests instead of skipping them (CI=true).
    static bool required() { return qEnvironmentVariable("CI") == QLatin1String("true"); }
    // Whether this process sees no address but loopback (scripts/private-net): the browser
    // binds every interface it sees, and would pair an external address with ours.
    static bool onlyLoopback();

    bool start(const QUrl& page);
    void stop();
    bool isRunning() const { return _process.state() != QProcess::NotRunning; }
    // The browser's own output so far (the tail), for failure messages.
    QByteArray log();

private:
    QTemporaryDir _profile;
    QProcess _process;
    QByteArray _log;
};
