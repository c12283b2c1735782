#pragma once

#include <QString>
#include <QWebSocket>

// The one rule for what a realtime connection may have waiting to be sent: a peer that
// stops reading is dropped instead of growing the server's memory.
namespace Outbox {

constexpr qint64 kMaxPendingBytes = 4 * 1024 * 1024;

// False when the connection was dropped for its backlog.
inline bool send(QWebSocket* socket, const QString& frame) {
    if (socket->bytesToWrite() > kMaxPendingBytes) {
        socket->abort();
        return false;
    }
    socket->sendTextMessage(frame);
    return true;
}

} // namespace Outbox
