#pragma once

#include "support/raw_http.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

// One HTTP request to 127.0.0.1, sent and answered without running the event loop, so that
// nothing else in the test process (a client's timers and sockets) moves meanwhile.
// Returns the status, or 0 when no complete answer came within `timeoutMs`.
inline int blockingRequest(quint16 port, const QByteArray& method, const QByteArray& path,
                           const QByteArray& token, const QByteArray& jsonBody,
                           int timeoutMs = 10000) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return 0;
    socket.write(rawRequest(method, path, token, jsonBody));
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (wholeAnswerSize(answer) > 0)
            return answer.mid(9, 3).toInt();
        if (!socket.waitForReadyRead(int(timeoutMs - clock.elapsed())))
            return 0;
        answer += socket.readAll();
    }
    return 0;
}
