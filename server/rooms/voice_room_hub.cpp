#include "rooms/voice_room_hub.h"

#include "http/json_body.h"
#include "rooms/close_codes.h"
#include "rooms/outbox.h"

#include <QWebSocket>

void VoiceRoomHub::join(const QString& roomId, const QString& uid, QWebSocket* socket) {
    // A second connection of the same user replaces the first, so ids stay unique.
    for (const Member& m : _rooms.value(roomId)) {
        if (m.uid == uid) {
            QWebSocket* old = m.socket;
            depart(old);
            old->close(QWebSocketProtocol::CloseCode(CloseCode::kReplaced),
                       QStringLiteral("Вход с другого подключения"));
            break;
        }
    }
    _rooms[roomId].append({uid, socket});
    _roomOf.insert(socket, roomId);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onFrame(socket, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { depart(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { depart(socket); });
    sendParticipants(roomId);
}

QStringList VoiceRoomHub::participants(const QString& roomId) const {
    QStringList ids;
    for (const Member& m : _rooms.value(roomId))
        ids.append(m.uid);
    return ids;
}

void VoiceRoomHub::onFrame(QWebSocket* socket, const QString& text) {
    if (!_roomOf.contains(socket))
        return;
    std::optional<Json> frame = JsonBody::parseFrame(text.toUtf8());
    if (!frame)
        return;
    Json& message = *frame;
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string())
        return;
    if (*type == "signal")
        relaySignal(socket, std::move(message));
    else if (*type == "leave") {
        depart(socket);
        socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Вы вышли из канала"));
    }
}

void VoiceRoomHub::relaySignal(QWebSocket* socket, Json message) {
    const auto to = message.find("to");
    if (to == message.end() || !to->is_string())
        return;
    const QString target = fromJsonString(*to);
    const QList<Member>& room = _rooms.value(_roomOf.value(socket));
    const Member* sender = nullptr;
    const Member* receiver = nullptr;
    for (const Member& m : room) {
        if (m.socket == socket)
            sender = &m;
        if (m.uid == target)
            receiver = &m;
    }
    if (!sender || !receiver)
        return;
    // The sender is who the handshake proved, whatever the frame claims.
    message["from"] = toJson(sender->uid);
    send(receiver->socket, message);
}

void VoiceRoomHub::depart(QWebSocket* socket) {
    const auto it = _roomOf.find(socket);
    if (it == _roomOf.end())
        return;
    const QString roomId = it.value();
    _roomOf.erase(it);
    disconnect(socket, nullptr, this, nullptr);
    QList<Member>& room = _rooms[roomId];
    QString uid;
    room.removeIf([&](const Member& m) {
        if (m.socket != socket)
            return false;
        uid = m.uid;
        return true;
    });
    if (room.isEmpty()) {
        _rooms.remove(roomId);
        return;
    }
    const Json left{{"type", "user_left"}, {"uid", toJson(uid)}};
    const QList<Member> others = room; // a failing send may change the room meanwhile
    for (const Member& m : others)
        send(m.socket, left);
    sendParticipants(roomId);
}

void VoiceRoomHub::sendParticipants(const QString& roomId) {
    const QList<Member> room = _rooms.value(roomId);
    Json users = Json::array();
    for (const Member& m : room)
        users.push_back({{"uid", toJson(m.uid)}});
    const Json message{{"type", "participants"}, {"users", users}};
    for (const Member& m : room)
        send(m.socket, message);
}

void VoiceRoomHub::send(QWebSocket* socket, const Json& message) {
    Outbox::send(socket, QString::fromUtf8(dumpJson(message)));
}
