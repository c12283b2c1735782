#pragma once

#include <QByteArray>
#include <QString>

class QTcpSocket;
class QWebSocket;

// The one rule for what a realtime connection may have waiting to be sent: a peer that
// stops reading is dropped instead of growing the server's memory.
namespace Outbox {

constexpr qint64 kMaxPendingBytes = 4 * 1024 * 1024;

// True, and the connection dropped, when its backlog is past the limit.
bool overfull(QWebSocket* socket);

// False when the connection was dropped for its backlog.
bool send(QWebSocket* socket, const QString& frame);

// Whole frames, already encoded, for the TCP connection under the WebSocket: all that a
// connection gets in one turn of the event loop, written with one system call while
// nothing else waits in front of them. Every write of the WebSocket itself is a whole
// frame too, so they interleave safely; like the WebSocket, nothing is sent once it is
// closing. What the kernel does not take waits in the connection's own buffer, which the
// backlog limit counts. False when the connection was dropped for its backlog.
bool sendFrames(QWebSocket* socket, QTcpSocket* wire, const QByteArray& frames);

} // namespace Outbox
