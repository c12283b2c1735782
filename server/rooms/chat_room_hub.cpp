#include "rooms/chat_room_hub.h"

#include <QWebSocket>

void ChatRoomHub::add(const QString& roomId, QWebSocket* socket) {
    _rooms[roomId].append(socket);
    _roomOf.insert(socket, roomId);
    // Frames after the join change nothing: edits and deletions arrive over REST.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { remove(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { remove(socket); });
}

void ChatRoomHub::remove(QWebSocket* socket) {
    const auto it = _roomOf.find(socket);
    if (it == _roomOf.end())
        return;
    const QString roomId = it.value();
    _roomOf.erase(it);
    auto room = _rooms.find(roomId);
    if (room == _rooms.end())
        return;
    room->removeAll(socket);
    if (room->isEmpty())
        _rooms.erase(room);
}

void ChatRoomHub::broadcast(const QString& roomId, const Json& event) {
    const auto room = _rooms.constFind(roomId);
    if (room == _rooms.constEnd())
        return;
    const QString frame = QString::fromUtf8(dumpJson(event));
    const QList<QWebSocket*> sockets = *room; // a failing send may leave the room meanwhile
    for (QWebSocket* socket : sockets)
        socket->sendTextMessage(frame);
}
