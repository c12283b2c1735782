#pragma once

#include "access/access_policy.h"
#include "access/authenticator.h"
#include "events/event_relay.h"
#include "rooms/chat_room_hub.h"
#include "rooms/idle_pinger.h"
#include "rooms/room_address.h"
#include "rooms/user_stream_hub.h"
#include "rooms/voice_room_hub.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

class QTcpSocket;
class QWebSocket;

// Admits an upgraded connection into its room: the handshake's bearer token names the
// user, the room must be open to that user, and the first frame must be the join message
// carrying that same user's id. Anything else is closed with a code and a reason.
class RealtimeGateway : public QObject {
    Q_OBJECT
public:
    // `relay` says from which number on a new connection gets its room's or user's events.
    RealtimeGateway(const Authenticator& auth, const AccessPolicy& access, ChatRoomHub& chat,
                    VoiceRoomHub& voice, UserStreamHub& streams, EventRelay& relay,
                    std::chrono::milliseconds joinTimeout, int pingIntervalMs = 20000,
                    QObject* parent = nullptr);

    static constexpr qint64 kMaxFrameBytes = 1024 * 1024;

    // Takes ownership of socket; wire is the TCP connection under it, when known.
    void admit(QWebSocket* socket, QTcpSocket* wire = nullptr);
    // Closes every connection opened with this token (4401): its session has ended.
    void closeSession(const QString& tokenHash);
    // The sessions that open connections were opened with, each once.
    QStringList sessionsInUse() const;
    // Closes every connection with 1001 (going away); done follows when all are closed or
    // after the grace time.
    void closeAll(const std::function<void()>& done, int graceMs = 2000);

private:
    void onJoinFrame(QWebSocket* socket, QTcpSocket* wire, const QString& userId,
                     const RoomAddress& address, const QString& text);
    void enterChat(QWebSocket* socket, QTcpSocket* wire, const QString& roomId, const Json& join);
    static void refuse(QWebSocket* socket, int code, const QString& reason);

    const Authenticator& _auth;
    const AccessPolicy& _access;
    ChatRoomHub& _chat;
    VoiceRoomHub& _voice;
    UserStreamHub& _streams;
    EventRelay& _relay;
    std::chrono::milliseconds _joinTimeout;
    IdlePinger _pinger;
};
