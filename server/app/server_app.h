#pragma once

#include "access/access_policy.h"
#include "access/authenticator.h"
#include "access/sign_in_limiter.h"
#include "app/server_options.h"
#include "crypto/password_hasher.h"
#include "events/event_log.h"
#include "events/event_relay.h"
#include "events/user_events.h"
#include "http/api_dispatcher.h"
#include "http/http_server.h"
#include "http/router.h"
#include "rooms/chat_room_hub.h"
#include "rooms/realtime_gateway.h"
#include "rooms/session_watch.h"
#include "rooms/user_stream_hub.h"
#include "rooms/voice_directory.h"
#include "rooms/voice_room_hub.h"
#include "routes/auth_routes.h"
#include "routes/avatar_routes.h"
#include "routes/friend_routes.h"
#include "routes/group_routes.h"
#include "routes/message_routes.h"
#include "routes/package_routes.h"
#include "routes/stream_routes.h"
#include "routes/user_routes.h"
#include "routes/version_routes.h"
#include "storage/avatar_repository.h"
#include "storage/chat_read_repository.h"
#include "storage/database.h"
#include "storage/event_log_repository.h"
#include "storage/friend_repository.h"
#include "storage/group_commit.h"
#include "storage/group_repository.h"
#include "storage/message_repository.h"
#include "storage/notice_listener.h"
#include "storage/session_repository.h"
#include "storage/sign_in_failures.h"
#include "storage/user_repository.h"

#include <chrono>
#include <functional>
#include <memory>

// The whole service wired together: storage, routes, rooms and the listening server.
class ServerApp {
public:
    explicit ServerApp(const ServerOptions& options,
                       std::chrono::milliseconds joinTimeout = std::chrono::seconds(10));

    // The port listened on, 0 when the address or port could not be taken.
    quint16 start();
    // Stops taking connections and closes every realtime connection as going away; calls
    // done once they are closed (or after a short grace). Changes are whole transactions on
    // the event loop, so none is left half-written.
    void shutDown(const std::function<void()>& done);

private:
    QString ownOrigin(quint16 port) const;
    std::unique_ptr<NoticeListener> makeListener() const;
    std::unique_ptr<VoiceDirectory> makeVoiceDirectory();
    std::unique_ptr<EventRelay> makeRelay();

    ServerOptions _options;
    Database _database;
    UserRepository _users{_database};
    AvatarRepository _avatars{_database};
    SessionRepository _sessions{_database};
    FriendRepository _friends{_database};
    GroupRepository _groups{_database};
    MessageRepository _messages{_database};
    UserEventRepository _userEvents{_database};
    RoomEventRepository _roomEvents{_database};
    ChatReadRepository _chatReads{_database};
    GroupCommit _commits{_database};
    SignInFailureRepository _signInFailures{_database};
    PasswordHasher _hasher;
    SignInLimiter _signInLimiter;
    Authenticator _auth;
    AccessPolicy _access{_users, _groups};
    // Only when instances share the database: news of the others' changes.
    std::unique_ptr<NoticeListener> _notices{makeListener()};
    std::unique_ptr<VoiceDirectory> _voiceDirectory{makeVoiceDirectory()};
    ChatRoomHub _chatRooms;
    VoiceRoomHub _voiceRooms{*_voiceDirectory};
    UserStreamHub _userStreams;
    std::unique_ptr<EventRelay> _relay;
    EventLog _eventLog{EventStream::User, *_relay};
    EventLog _roomLog{EventStream::Room, *_relay};
    UserEvents _events{_database, _eventLog, _chatReads, _groups};
    RealtimeGateway _gateway;
    std::unique_ptr<SessionWatch> _sessionWatch; // only when instances share the database

    AuthRoutes _authRoutes{_users, _sessions, _auth, _hasher, _signInLimiter};
    UserRoutes _userRoutes{_users, _avatars};
    AvatarRoutes _avatarRoutes{_avatars};
    FriendRoutes _friendRoutes{_users, _friends, _events};
    GroupRoutes _groupRoutes{_users, _groups, _events};
    MessageRoutes _messageRoutes{_messages, _commits, _access, _roomLog, _events};
    StreamRoutes _streamRoutes{_userEvents, _chatReads, _messages, _access, _events};
    VersionRoutes _versionRoutes;
    PackageRoutes _packageRoutes;
    Router _router;
    ApiDispatcher _dispatcher{_router, _auth};
    HttpServer _server;
};
