/*
 * Keeps each user's open sockets with the event number each started from, and sends an event to
 * those that started before it. One map leads from user to sockets for delivery, the other from
 * socket to user for removal, so both must change together.
 */
#include "rooms/user_stream_hub.h"

#include "rooms/outbox.h"

#include <QWebSocket>

void UserStreamHub::add(const QString& userId, QWebSocket* socket, qint64 after) {
    _streams[userId].append({socket, after});
    _userOf.insert(socket, userId);
    // Frames from the client change nothing: every change arrives over REST.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { _remove(socket); });
    // Both signals can come for one socket; the second finds no entry and does nothing.
    connect(socket, &QObject::destroyed, this, [this, socket] { _remove(socket); });
    Outbox::send(socket, QStringLiteral("{\"type\":\"hello\",\"seq\":%1}").arg(after));
}

void UserStreamHub::_remove(QWebSocket* socket) {
    const auto it = _userOf.find(socket);
    if (it == _userOf.end())
        return;
    const QString userId = it.value();
    _userOf.erase(it);
    auto streams = _streams.find(userId);
    if (streams == _streams.end())
        return;
    streams->removeIf([socket](const Stream& s) { return s.socket == socket; });
    if (streams->isEmpty()) {
        // Erased before the signal, so its slots already find the user without connections.
        _streams.erase(streams);
        Q_EMIT emptied(userId);
    }
}

void UserStreamHub::deliver(const QString& userId, qint64 seq, const QByteArray& eventText) {
    const auto it = _streams.constFind(userId);
    if (it == _streams.constEnd())
        return;
    const QString frame = QString::fromUtf8(eventText);
    // A copy: a connection dropped for its backlog leaves the list meanwhile.
    const QList<Stream> streams = it.value();
    for (const Stream& stream : streams) {
        // A stream added at 7 skips event 7 and gets 8.
        if (seq > stream.after)
            Outbox::send(stream.socket, frame);
    }
}
