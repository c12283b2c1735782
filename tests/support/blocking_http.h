#pragma once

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
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                 "Authorization: Bearer " + token + "\r\nContent-Type: application/json\r\n" +
                 "Content-Length: " + QByteArray::number(jsonBody.size()) + "\r\n\r\n" + jsonBody);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const QByteArray head = answer.left(headEnd).toLower();
            qsizetype length = 0;
            if (const qsizetype at = head.indexOf("content-length:"); at >= 0) {
                qsizetype end = head.indexOf('\r', at);
                end = end < 0 ? head.size() : end;
                length = head.mid(at + 15, end - at - 15).trimmed().toLongLong();
            }
            if (answer.size() >= headEnd + 4 + length)
                return answer.mid(9, 3).toInt();
        }
        if (!socket.waitForReadyRead(int(timeoutMs - clock.elapsed())))
            return 0;
        answer += socket.readAll();
    }
    return 0;
}
