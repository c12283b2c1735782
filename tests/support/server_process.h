#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A vesk_server started for one test on a free loopback port with a fresh database.
// Stopped when this object goes.
class ServerProcess {
public:
    // `extraArguments` follow the loopback address, free port and fresh database.
    explicit ServerProcess(const QStringList& extraArguments = {}) {
        _process.setProgram(QStringLiteral(VESK_SERVER_BINARY));
        _process.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                          QStringLiteral("--port"), QStringLiteral("0"),
                                          QStringLiteral("--db"),
                                          _dir.filePath(QStringLiteral("vesk.sqlite"))} +
                              extraArguments);
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start();
        if (!_process.waitForStarted(10000))
            return;
        // The server prints its port alone on the first line once it listens.
        while (!_process.canReadLine() && _process.state() == QProcess::Running)
            _process.waitForReadyRead(200);
        _port = _process.readLine().trimmed().toUShort();
    }

    ~ServerProcess() {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(5000)) {
                _process.kill();
                _process.waitForFinished(5000);
            }
        }
    }

    bool isRunning() const { return _port != 0 && _process.state() == QProcess::Running; }
    quint16 port() const { return _port; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    QByteArray errors() { return _process.readAllStandardError(); }

private:
    QTemporaryDir _dir;
    QProcess _process;
    quint16 _port = 0;
};
