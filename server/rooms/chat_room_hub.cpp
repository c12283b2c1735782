#include "rooms/chat_room_hub.h"

#include "rooms/outbox.h"

#include <QWebSocket>
#include <utility>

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
    if (!_rooms.contains(roomId))
        return;
    // Serialised once here; sent after the request that caused it has been answered.
    _pending.append({roomId, QString::fromUtf8(dumpJson(event))});
    if (_pending.size() == 1)
        QMetaObject::invokeMethod(this, &ChatRoomHub::flush, Qt::QueuedConnection);
}

void ChatRoomHub::flush() {
    const QList<Pending> events = std::exchange(_pending, {});
    for (const Pending& event : events) {
        // A dropped connection leaves the room meanwhile: walk a copy.
        const QList<QWebSocket*> sockets = _rooms.value(event.roomId);
        for (QWebSocket* socket : sockets)
            Outbox::send(socket, event.frame);
    }
}
