#include "rooms/outbox.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <cerrno>
#include <sys/socket.h>

namespace Outbox {

namespace {

// Straight to the kernel: through the socket's buffer the bytes would wait for a write
// notification, a second turn of the loop and its signals, for every listener. The caller
// has seen the buffer empty, so nothing queued earlier is overtaken. Returns what was taken.
qint64 writeNow(QTcpSocket* wire, const QByteArray& bytes) {
    const qintptr descriptor = wire->socketDescriptor();
    if (descriptor < 0)
        return 0;
    qint64 sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(int(descriptor), bytes.constData() + sent,
                                 size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Full, or failing: the socket's own write reports a broken connection as usual.
        break;
    }
    return sent;
}

} // namespace

bool overfull(QWebSocket* socket) {
    if (socket->bytesToWrite() <= kMaxPendingBytes)
        return false;
    socket->abort();
    return true;
}

bool send(QWebSocket* socket, const QString& frame) {
    if (overfull(socket))
        return false;
    socket->sendTextMessage(frame);
    return true;
}

bool sendFrames(QWebSocket* socket, QTcpSocket* wire, const QByteArray& frames) {
    // The WebSocket's backlog is this connection's buffer.
    const bool waiting = wire->bytesToWrite() > 0;
    if (waiting && overfull(socket))
        return false;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return true;
    const qint64 sent = waiting ? 0 : writeNow(wire, frames);
    if (sent < frames.size())
        wire->write(sent == 0 ? frames : frames.sliced(sent));
    return true;
}

} // namespace Outbox
