/*
 * Renders a proxy configuration with a script, writes it to a temporary directory and runs haproxy
 * on it. start() takes these steps in order and gives up at the first that fails. It returns true
 * only after a TCP connection to the port has succeeded, so a test can send requests right away.
 */
#pragma once

#include "support/process_stop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

// HAProxy with the shipped configuration (deploy/haproxy.cfg, through
// scripts/haproxy_config) in front of the given instances, on a free loopback port.
// `edit` may change the configuration text first (a shorter time-out, say).
class ProxyProcess {
public:
    bool start(const QList<quint16>& instances,
               const std::function<QByteArray(QByteArray)>& edit = {}) {
        // Port 0 lets the system pick a free port; the probe has to let go of it before haproxy
        // can bind it.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        _port = probe.serverPort();
        probe.close();
        QStringList arguments{QStringLiteral("127.0.0.1:%1").arg(_port)};
        for (quint16 port : instances)
            arguments << QStringLiteral("127.0.0.1:%1").arg(port);
        QProcess render;
        render.start(QStringLiteral(VESK_SOURCE_DIR "/scripts/haproxy_config"), arguments);
        if (!render.waitForFinished(10000) || render.exitCode() != 0)
            return false;
        QByteArray config = render.readAllStandardOutput();
        if (edit)
            config = edit(config);
        QFile file(_dir.filePath(QStringLiteral("haproxy.cfg")));
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
            return false;
        // Closing writes out what QFile still buffers, so haproxy reads the whole text.
        file.close();
        _process.setProcessChannelMode(QProcess::MergedChannels);
        // -db keeps haproxy in the foreground, so _process is the proxy itself and its state can
        // be watched.
        _process.start(QStringLiteral("haproxy"),
                       {QStringLiteral("-db"), QStringLiteral("-f"), file.fileName()});
        if (!_process.waitForStarted(10000))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000 && _process.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, _port);
            if (socket.waitForConnected(200))
                return true;
            // A pause between attempts that ends early when haproxy exits, which then ends the
            // loop too.
            _process.waitForFinished(50);
        }
        return false;
    }
    ~ProxyProcess() {
        if (_process.state() != QProcess::NotRunning)
            stopProcess(_process);
    }

    quint16 port() const { return _port; }
    QByteArray output() { return _process.readAll(); }

private:
    QTemporaryDir _dir;
    QProcess _process;
    quint16 _port = 0;
};
