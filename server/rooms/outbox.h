#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <QWebSocket>

// The one rule for what a realtime connection may have waiting to be sent: a peer that
// stops reading is dropped instead of growing the server's memory.
namespace Outbox {

constexpr qint64 kMaxPendingBytes = 4 * 1024 * 1024;

inline bool overfull(QWebSocket* socket) {
    if (socket->bytesToWrite() <= kMaxPendingBytes)
        return false;
    socket->abort();
    return true;
}

// False when the connection was dropped for its backlog.
inline bool send(QWebSocket* socket, const QString& frame) {
    if (overfull(socket))
        return false;
    socket->sendTextMessage(frame);
    return true;
}

// Whole frames, already encoded, queued on the TCP connection under the WebSocket. Every
// write of the WebSocket itself is a whole frame too, so they interleave safely; like the
// WebSocket, nothing is sent once it is closing. The bytes are shared, not copied.
inline bool sendFrames(QWebSocket* socket, QTcpSocket* wire, const QByteArray& frames) {
    if (overfull(socket))
        return false;
    if (socket->state() == QAbstractSocket::ConnectedState)
        wire->write(frames);
    return true;
}

} // namespace Outbox
