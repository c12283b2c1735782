#include "rooms/user_stream_hub.h"

#include "rooms/outbox.h"

#include <QWebSocket>

void UserStreamHub::add(const QString& userId, QWebSocket* socket, const QByteArray& hello) {
    _streams[userId].append(socket);
    _userOf.insert(socket, userId);
    // Frames from the client change nothing: every change arrives over REST.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { _remove(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { _remove(socket); });
    Outbox::send(socket, QString::fromUtf8(hello));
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
    streams->removeAll(socket);
    if (streams->isEmpty())
        _streams.erase(streams);
}

void UserStreamHub::send(const QString& userId, const QByteArray& eventText) {
    const auto it = _streams.constFind(userId);
    if (it == _streams.constEnd())
        return;
    const QString frame = QString::fromUtf8(eventText);
    // A copy: a connection dropped for its backlog leaves the list meanwhile.
    const QList<QWebSocket*> sockets = it.value();
    for (QWebSocket* socket : sockets)
        Outbox::send(socket, frame);
}
