#pragma once

#include "support/process_stop.h"
#include "support/test_database.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>

// The built vesk_server in a process of its own, on a free loopback port. Unless the
// arguments name "--db", it keeps a fresh database file that outlives stop() and start(),
// so a test can restart the server on the same data. With VESK_TEST_DATABASE=postgres
// that fresh database, and ":memory:" too, is a new PostgreSQL database of its own instead,
// dropped when this object goes. Stopped when this object goes.
// Header-only: server tests, end-to-end tests and benchmarks all use it.
class ServerProcess {
public:
    explicit ServerProcess(QStringList arguments = {}) : _arguments(std::move(arguments)) {
        const qsizetype db = _arguments.indexOf(QStringLiteral("--db"));
        const bool fresh = db < 0 || _arguments.value(db + 1) == QLatin1String(":memory:");
        if (fresh && test_database::postgres()) {
            _postgresName = test_database::createPostgres();
            if (db >= 0)
                _arguments.remove(db, 2);
            _arguments << QStringLiteral("--db") << test_database::postgresUrl(_postgresName)
                       << QStringLiteral("--db-password-file") << test_database::passwordFile();
        } else if (db < 0) {
            _arguments << QStringLiteral("--db") << _dir.filePath(QStringLiteral("vesk.sqlite"));
        }
        QObject::connect(&_process, &QProcess::readyReadStandardError,
                         [this] { _log += _process.readAllStandardError(); });
    }
    ~ServerProcess() {
        stop();
        if (!_postgresName.isEmpty())
            test_database::dropPostgres(_postgresName);
    }

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the server (again on the same port when it ran before); true once it listens.
    bool start() {
        if (isRunning())
            return true;
        return launch() && waitListening();
    }

    // Starts the process without waiting for it to listen: several servers started at once.
    bool launch() {
        const QString port = _port ? QString::number(_port) : QStringLiteral("0");
        // A benchmark may compare another build of the server: VESK_SERVER_UNDER_TEST.
        const QString binary =
            qEnvironmentVariable("VESK_SERVER_UNDER_TEST", QStringLiteral(VESK_SERVER_BINARY));
        _process.start(binary, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                           QStringLiteral("--port"), port} +
                                   _arguments);
        return _process.waitForStarted(10000);
    }

    // After launch(): true once the server listens.
    bool waitListening() {
        // The server prints its port alone on the first line once it listens.
        QElapsedTimer timer;
        timer.start();
        while (!_process.canReadLine() && _process.state() == QProcess::Running &&
               timer.elapsed() < 15000)
            _process.waitForReadyRead(100);
        _port = quint16(_process.readLine().trimmed().toUInt());
        return isRunning();
    }

    // The log goes to a file rather than through this process, which then spends nothing
    // on the server's lines while it runs: for benchmarks that measure their own process.
    // Before start().
    void keepLogInFile() {
        _logFile = _dir.filePath(QStringLiteral("server.log"));
        _process.setStandardErrorFile(_logFile, QIODevice::Append);
    }

    // Runs in the server's process just before the program starts (a resource limit, say).
    void setChildSetup(const std::function<void()>& setup) {
        _process.setChildProcessModifier(setup);
    }

    // Asks the server to stop (SIGTERM), and kills it if it does not.
    void stop() {
        if (_process.state() == QProcess::NotRunning)
            return;
        stopProcess(_process);
        _log += _process.readAllStandardError();
    }

    // Ends the server at once (SIGKILL), as a crash would: nothing is closed cleanly.
    void kill() {
        _process.kill();
        _process.waitForFinished(5000);
        _log += _process.readAllStandardError();
    }

    bool isRunning() const { return _port != 0 && _process.state() == QProcess::Running; }
    // After stop(): whether the server ended by itself with status 0.
    bool exitedCleanly() const {
        return _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == 0;
    }
    quint16 port() const { return _port; }
    qint64 processId() const { return _process.processId(); }
    // The database the server was given: a file, or a PostgreSQL address.
    QString databasePath() const {
        return _arguments.value(_arguments.indexOf(QStringLiteral("--db")) + 1);
    }
    // The arguments that name that same database, for another server over it.
    QStringList databaseArguments() const {
        QStringList arguments{QStringLiteral("--db"), databasePath()};
        if (usesPostgres())
            arguments << QStringLiteral("--db-password-file") << test_database::passwordFile();
        return arguments;
    }
    bool usesPostgres() const { return !_postgresName.isEmpty(); }
    QString postgresName() const { return _postgresName; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    QUrl wsUrl(const QString& path) const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(_port).arg(path));
    }
    // Everything the server wrote on stderr so far (its request log and warnings).
    QByteArray log() {
        if (!_logFile.isEmpty()) {
            QFile file(_logFile);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        _log += _process.readAllStandardError();
        return _log;
    }

private:
    QTemporaryDir _dir;
    QString _postgresName; // a database of its own on the test cluster
    QStringList _arguments;
    QProcess _process;
    quint16 _port = 0;
    QByteArray _log;
    QString _logFile;
};
