/*
 * Takes newly opened WebSocket connections through admission and hands them to the chat, voice or
 * user stream hub. admit checks path, token and access, then waits for one join message;
 * onJoinFrame checks that message and picks the hub. Admitted sockets are direct children of the
 * gateway, and that child list is the register which closeSession, sessionsInUse and closeAll
 * walk. Failures on the way go through refuse with a close code.
 */
#include "rooms/realtime_gateway.h"

#include "http/json_body.h"
#include "http/request_log.h"
#include "rooms/close_codes.h"
#include "rooms/masked_frames.h"
#include "rooms/room_replay.h"
#include "storage/storage_error.h"

#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

RealtimeGateway::RealtimeGateway(const Authenticator& auth, const AccessPolicy& access,
                                 ChatRoomHub& chat, VoiceRoomHub& voice, UserStreamHub& streams,
                                 EventRelay& relay, std::chrono::milliseconds joinTimeout,
                                 int pingIntervalMs, QObject* parent)
    : QObject(parent), _auth(auth), _access(access), _chat(chat), _voice(voice), _streams(streams),
      _relay(relay), _joinTimeout(joinTimeout), _pinger(pingIntervalMs) {}

namespace {

// The session a connection was opened with, kept on the socket for the sign-out.
constexpr char kTokenHash[] = "vesk_token_hash";

} // namespace

// The socket is the context of the queued call, so the close is dropped if the socket is deleted
// first. The caller must return after this, as the socket stays open until that later turn.
void RealtimeGateway::refuse(QWebSocket* socket, int code, const QString& reason) {
    // In a later turn: a read of Qt's queued for this connection must still find it open.
    QMetaObject::invokeMethod(
        socket,
        [socket, code, reason] { socket->close(QWebSocketProtocol::CloseCode(code), reason); },
        Qt::QueuedConnection);
}

void RealtimeGateway::admit(QWebSocket* socket, QTcpSocket* wire) {
    // Makes the socket findable for the sign-out and the shutdown, which look at direct children.
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
    // Both limits are needed: a message may be spread over several frames.
    socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    MaskedFrames::watch(socket, wire);
    _pinger.watch(socket);

    const auto address = RoomAddress::fromPath(socket->requestUrl().path());
    const QByteArray authorization = socket->request().rawHeader("Authorization");
    const auto userId = _auth.userFor(authorization);
    // The path is judged before the token, so an unknown room with a bad token is answered with
    // 4400, not 4401.
    if (!address) {
        refuse(socket, CloseCode::kBadJoin, QStringLiteral("Неизвестная комната"));
        return;
    }
    if (!userId) {
        refuse(socket, CloseCode::kUnauthorized, QStringLiteral("Требуется вход"));
        return;
    }
    bool allowed = true; // a user's own stream is open to that user
    if (address->kind == RoomAddress::Kind::Chat)
        allowed = _access.mayEnterChatRoom(*userId, address->roomId);
    else if (address->kind == RoomAddress::Kind::Voice)
        allowed = _access.mayEnterVoiceRoom(*userId, address->roomId);
    if (!allowed) {
        refuse(socket, CloseCode::kForbidden, QStringLiteral("Нет доступа к комнате"));
        return;
    }

    // Set before the join arrives, so a sign-out also reaches a connection that is still waiting
    // to join. Sockets refused above carry no hash.
    socket->setProperty(kTokenHash, Authenticator::tokenHashOf(authorization));

    // Until the join arrives, this context owns the socket's frames and the deadline.
    auto* pending = new QObject(socket);
    auto* deadline = new QTimer(pending);
    deadline->setSingleShot(true);
    // Whichever comes first, a text frame, a binary frame or the deadline, calls this and thereby
    // switches off the other two. It runs inside a handler that belongs to pending, hence
    // deleteLater.
    const auto settle = [socket, pending, deadline] {
        deadline->stop();
        QObject::disconnect(socket, nullptr, pending, nullptr);
        pending->deleteLater();
    };
    connect(deadline, &QTimer::timeout, pending, [socket, settle] {
        settle();
        refuse(socket, CloseCode::kJoinTimeout, QStringLiteral("Нет сообщения входа"));
    });
    // User and room are copied, as the locals end with admit. The TCP connection may go before the
    // join comes, so it is held by a pointer that then turns null.
    connect(socket, &QWebSocket::textMessageReceived, pending,
            [this, socket, settle, wire = QPointer<QTcpSocket>(wire), user = *userId,
             room = *address](const QString& text) {
                settle();
                onJoinFrame(socket, wire, user, room, text);
            });
    connect(socket, &QWebSocket::binaryMessageReceived, pending, [socket, settle] {
        settle();
        refuse(socket, CloseCode::kBadJoin, QStringLiteral("Ожидалось сообщение входа"));
    });
    deadline->start(_joinTimeout);
}

void RealtimeGateway::onJoinFrame(QWebSocket* socket, QTcpSocket* wire, const QString& userId,
                                  const RoomAddress& address, const QString& text) {
    const std::optional<Json> frame = JsonBody::parseFrame(text.toUtf8());
    // Text that does not parse becomes a null value, fails the object test and is refused like any
    // other bad join.
    const Json join = frame.value_or(Json());
    const bool isJoin = join.is_object() && join.contains("type") && join["type"] == "join";
    if (!isJoin || !join.contains("uid") || !join["uid"].is_string()) {
        refuse(socket, CloseCode::kBadJoin, QStringLiteral("Ожидалось сообщение входа"));
        return;
    }
    // The join names a user; only the one the token proved may be named.
    if (fromJsonString(join["uid"]) != userId) {
        refuse(socket, CloseCode::kForbidden, QStringLiteral("Чужой идентификатор"));
        return;
    }
    try {
        switch (address.kind) {
        case RoomAddress::Kind::Chat:
            enterChat(socket, wire, address.roomId, join);
            break;
        case RoomAddress::Kind::Voice:
            _voice.join(address.roomId, userId, socket);
            break;
        case RoomAddress::Kind::User:
            // The stream is chosen by the proven user id, not by anything in the path, which is
            // why admit needs no access check for this kind.
            _streams.add(userId, socket, _relay.follow(EventStream::User, userId));
            break;
        }
    } catch (const StorageError& e) {
        // The client tries again later, as after any drop.
        RequestLog::note(QByteArray("storage: a join failed: ") + e.what());
        // The socket is closed rather than left open without a room: its join handlers are gone,
        // so a second join would not be heard.
        refuse(socket, QWebSocketProtocol::CloseCodeBadOperation,
               QStringLiteral("Сервер временно недоступен"));
    }
}

// Joins the replay and the live events without a gap or a repeat, using one position for both. If
// the client last saw 40 and the room is at 43, 41 to 43 are left to the replay, and the hub skips
// whatever is numbered 43 or below, even if it is still waiting to be sent.
void RealtimeGateway::enterChat(QWebSocket* socket, QTcpSocket* wire, const QString& roomId,
                                const Json& join) {
    const qint64 at = _relay.follow(EventStream::Room, roomId);
    // A client that was here before names the last event it saw: what it missed comes
    // first, then the live events after it.
    const auto after = join.find("after");
    // A missing, negative or non-integer "after" is no error: the client joins without a replay.
    if (after != join.end() && after->is_number_integer() && after->get<qint64>() >= 0)
        RoomReplay::send(socket, _relay.log(EventStream::Room), roomId, after->get<qint64>(), at);
    _chat.add(roomId, socket, wire, at);
}

// One session may hold several connections, so the search does not stop at the first match.
void RealtimeGateway::closeSession(const QString& tokenHash) {
    for (QWebSocket* socket : findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly)) {
        if (socket->property(kTokenHash).toString() == tokenHash)
            refuse(socket, CloseCode::kUnauthorized, QStringLiteral("Сеанс завершён"));
    }
}

QStringList RealtimeGateway::sessionsInUse() const {
    QSet<QString> sessions;
    for (const QWebSocket* socket : findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly)) {
        const QString hash = socket->property(kTokenHash).toString();
        // A closing connection no longer counts as use, and the set reduces several connections of
        // one session to a single entry.
        if (!hash.isEmpty() && socket->state() == QAbstractSocket::ConnectedState)
            sessions.insert(hash);
    }
    return sessions.values();
}

// Calls done once, either when the last socket has disconnected or when graceMs has passed. The
// counter and the flag are shared, since the handlers outlive this call.
void RealtimeGateway::closeAll(const std::function<void()>& done, int graceMs) {
    const QList<QWebSocket*> sockets = findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly);
    // Counts all sockets before the first close: if it grew inside the loop, a socket that
    // disconnects at once could bring it to zero while others are still open.
    auto open = std::make_shared<int>(int(sockets.size()));
    auto finished = std::make_shared<bool>(false);
    const auto finish = [done, finished] {
        if (!*finished) {
            *finished = true;
            done();
        }
    };
    for (QWebSocket* socket : sockets) {
        // Connected before the close, which may already emit the signal. A socket that had
        // disconnected earlier but is not yet deleted sends none, and then the grace timer
        // finishes.
        connect(socket, &QWebSocket::disconnected, this, [open, finish] {
            if (--*open == 0)
                finish();
        });
        socket->close(QWebSocketProtocol::CloseCodeGoingAway,
                      QStringLiteral("Сервер останавливается"));
    }
    // With no sockets no signal would ever come, so done runs right here, before closeAll returns.
    if (sockets.isEmpty())
        finish();
    else
        QTimer::singleShot(graceMs, this, finish);
}
