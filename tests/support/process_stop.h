#pragma once

#include <QProcess>

// Asks `process` to end (SIGTERM) and kills it if it has not within five seconds.
inline void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
