/*
 * Holds the sockets of the voice room members connected here, relays signalling messages and tells
 * members who comes and goes. _rooms leads from room and user to a socket and _memberOf back
 * again; join() and detach() change both together. The roster comes from the directory, which may
 * also know members held elsewhere, but is sent only to sockets here. The directory's signals end
 * in the same sending methods as local changes, so clients see no difference.
 */
#include "rooms/voice_room_hub.h"

#include "http/json_body.h"
#include "rooms/close_codes.h"
#include "rooms/outbox.h"

#include <QWebSocket>

VoiceRoomHub::VoiceRoomHub(VoiceDirectory& directory, QObject* parent)
    : QObject(parent), _directory(directory) {
    connect(&directory, &VoiceDirectory::rosterChanged, this, &VoiceRoomHub::sendParticipants);
    connect(&directory, &VoiceDirectory::departed, this, &VoiceRoomHub::tellLeft);
    connect(&directory, &VoiceDirectory::replaced, this,
            [this](const QString& roomId, const QString& uid) {
                // value() gives a null pointer for an unknown room or user and adds no entry.
                QWebSocket* old = _rooms.value(roomId).value(uid);
                if (!old)
                    return;
                detach(old); // the entry is the other instance's now
                old->close(QWebSocketProtocol::CloseCode(CloseCode::kReplaced),
                           QStringLiteral("Вход с другого подключения"));
            });
    connect(&directory, &VoiceDirectory::arrived, this,
            [this](const QString& roomId, const QString& uid, const QByteArray& frame) {
                if (QWebSocket* socket = _rooms.value(roomId).value(uid))
                    Outbox::send(socket, QString::fromUtf8(frame));
            });
}

void VoiceRoomHub::join(const QString& roomId, const QString& uid, QWebSocket* socket) {
    // A second connection of the same user replaces the first, so ids stay unique.
    if (QWebSocket* old = _rooms.value(roomId).value(uid)) {
        // Must come before the new socket is stored: depart() removes by uid and would otherwise
        // take out the new entry. It also cuts the old socket's signals, so its closing cannot do
        // so later.
        depart(old);
        old->close(QWebSocketProtocol::CloseCode(CloseCode::kReplaced),
                   QStringLiteral("Вход с другого подключения"));
    }
    _rooms[roomId].insert(uid, socket);
    _memberOf.insert(socket, {roomId, uid});
    // Has to precede sendParticipants(), which reads the roster from the directory.
    _directory.enter(roomId, uid);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onFrame(socket, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { depart(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { depart(socket); });
    sendParticipants(roomId);
}

void VoiceRoomHub::onFrame(QWebSocket* socket, const QString& text) {
    // relaySignal() relies on this check, as it looks up the sender without testing the result.
    if (!_memberOf.contains(socket))
        return;
    std::optional<Json> frame = JsonBody::parseFrame(text.toUtf8());
    // An unreadable frame is ignored and the connection stays open.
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
    const auto [roomId, sender] = _memberOf.value(socket);
    // The sender is who the handshake proved, whatever the frame claims.
    message["from"] = toJson(sender);
    if (QWebSocket* receiver = _rooms.value(roomId).value(target)) {
        send(receiver, message);
        return;
    }
    // Held by another instance, or by no one: then it goes nowhere.
    _directory.forward(roomId, target, dumpJson(message));
}

// Clears both maps but tells neither the directory nor the room, which is left to the caller.
void VoiceRoomHub::detach(QWebSocket* socket) {
    const auto it = _memberOf.find(socket);
    if (it == _memberOf.end())
        return;
    const auto [roomId, uid] = it.value();
    _memberOf.erase(it);
    // Without this, the close that follows would call depart() again for the same socket.
    disconnect(socket, nullptr, this, nullptr);
    auto room = _rooms.find(roomId);
    if (room == _rooms.end())
        return;
    room->remove(uid);
    if (room->isEmpty())
        _rooms.erase(room);
}

// The order matters: after detach() the leaver gets no more room messages, and after the
// directory's leave() the roster sent by tellLeft() no longer names them. A repeated call returns
// at once.
void VoiceRoomHub::depart(QWebSocket* socket) {
    const auto it = _memberOf.constFind(socket);
    if (it == _memberOf.constEnd())
        return;
    const auto [roomId, uid] = it.value();
    detach(socket);
    _directory.leave(roomId, uid);
    tellLeft(roomId, uid);
}

void VoiceRoomHub::tellLeft(const QString& roomId, const QString& uid) {
    // The room may have just emptied, or the directory may report one with no socket here.
    if (!_rooms.contains(roomId))
        return;
    sendLocal(roomId, Json{{"type", "user_left"}, {"uid", toJson(uid)}});
    sendParticipants(roomId);
}

void VoiceRoomHub::sendParticipants(const QString& roomId) {
    if (!_rooms.contains(roomId))
        return;
    // Made an array explicitly, so an empty roster is sent as [] and not as null.
    Json users = Json::array();
    for (const QString& uid : _directory.members(roomId))
        users.push_back({{"uid", toJson(uid)}});
    sendLocal(roomId, Json{{"type", "participants"}, {"users", users}});
}

void VoiceRoomHub::sendLocal(const QString& roomId, const Json& message) {
    // A copy: a failing send may change the room meanwhile.
    const QHash<QString, QWebSocket*> here = _rooms.value(roomId);
    for (QWebSocket* socket : here)
        send(socket, message);
}

void VoiceRoomHub::send(QWebSocket* socket, const Json& message) {
    Outbox::send(socket, QString::fromUtf8(dumpJson(message)));
}
