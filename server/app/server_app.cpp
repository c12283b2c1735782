/*
 * Builds the service in its constructor and opens the port only in start(). Whether the database
 * is shared picks the variants: with a notice listener, voice rooms and events go through shared
 * implementations, otherwise through local ones. Sign-out flows from the authenticator to the
 * gateway, which closes that session's connections.
 */
#include "app/server_app.h"

#include "events/local_event_relay.h"
#include "events/shared_event_relay.h"
#include "rooms/shared_voice_directory.h"
#include "routes/avatar_adoption.h"
#include "routes/record_json.h"
#include "storage/notices.h"

// Members are built in the order the header declares them, not the order written here. makeRelay
// reads _notices, the event repositories and both hubs, so these must stay declared above _relay,
// and _relay above _gateway, which dereferences it.
ServerApp::ServerApp(const ServerOptions& options, std::chrono::milliseconds joinTimeout)
    : _options(options), _database(options.database),
      _signInLimiter(options.signInLimits, _signInFailures),
      _auth(_sessions, _database.shared() ? options.sessionCheckMs : -1), _relay(makeRelay()),
      _gateway(_auth, _access, _chatRooms, _voiceRooms, _userStreams, *_relay, joinTimeout,
               options.pingIntervalMs),
      _versionRoutes(options.clientVersion, options.packageUrl),
      _packageRoutes(options.packagesDir),
      _server(_dispatcher, _gateway, options.connections, options.proxies) {
    adoptStoredAvatars(_users, _avatars);
    if (_notices)
        _notices->start(); // everything that hears it is in place
    _auth.onSignedOut([this](const QString& tokenHash) { _gateway.closeSession(tokenHash); });
    // Sessions ended by another instance never pass through this signOut, so a shared database
    // also needs the watch.
    if (_database.shared())
        _sessionWatch = std::make_unique<SessionWatch>(_gateway, _sessions, options.sessionCheckMs);
    _authRoutes.addTo(_router);
    _userRoutes.addTo(_router);
    _avatarRoutes.addTo(_router);
    _friendRoutes.addTo(_router);
    _groupRoutes.addTo(_router);
    _messageRoutes.addTo(_router);
    _streamRoutes.addTo(_router);
    _versionRoutes.addTo(_router);
    _packageRoutes.addTo(_router);
}

quint16 ServerApp::start() {
    // The origin is built from the port that start returns, so listening has to come first.
    const quint16 port = _server.start(_options.listen, _options.port);
    if (port == 0)
        return 0;
    // Behind a proxy, clients reach the package where they reach everything else.
    const QString origin =
        _options.publicOrigin.isEmpty() ? ownOrigin(port) : _options.publicOrigin;
    // A configured package URL is kept; only an empty one is replaced by this server's own path.
    if (_options.packageUrl.isEmpty())
        _versionRoutes.setPackageUrl(origin + VersionRoutes::ownPackagePath());
    RecordJson::setOrigin(origin);
    return port;
}

std::unique_ptr<NoticeListener> ServerApp::makeListener() const {
    // The null result is what makeVoiceDirectory, makeRelay and the constructor test to choose
    // local operation.
    if (!_database.shared())
        return nullptr;
    return std::make_unique<NoticeListener>(_options.database, QLatin1String(Notices::kChannel),
                                            _options.listenRetryMs);
}

std::unique_ptr<VoiceDirectory> ServerApp::makeVoiceDirectory() {
    if (_notices)
        return std::make_unique<SharedVoiceDirectory>(_database, *_notices, _options.heartbeatMs);
    return std::make_unique<LocalVoiceDirectory>();
}

std::unique_ptr<EventRelay> ServerApp::makeRelay() {
    std::unique_ptr<EventRelay> relay;
    if (_notices) {
        relay = std::make_unique<SharedEventRelay>(_database, *_notices, _roomEvents, _chatRooms,
                                                   _userEvents, _userStreams, 200,
                                                   _options.eventSweepMs);
    } else {
        relay =
            std::make_unique<LocalEventRelay>(_roomEvents, _chatRooms, _userEvents, _userStreams);
    }
    // Keys with no connection left here are followed no more.
    EventRelay* r = relay.get();
    QObject::connect(&_chatRooms, &ChatRoomHub::emptied, &_chatRooms,
                     [r](const QString& room) { r->unfollow(EventStream::Room, room); });
    QObject::connect(&_userStreams, &UserStreamHub::emptied, &_userStreams,
                     [r](const QString& user) { r->unfollow(EventStream::User, user); });
    return relay;
}

QString ServerApp::ownOrigin(quint16 port) const {
    // A wildcard address is no address to fetch from: name the loopback one instead.
    QHostAddress host = _options.listen;
    if (host == QHostAddress::AnyIPv4 || host == QHostAddress::Any)
        host = QHostAddress::LocalHost;
    else if (host == QHostAddress::AnyIPv6)
        host = QHostAddress::LocalHostIPv6;
    const QString name = host.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                             : host.toString();
    return QStringLiteral("http://%1:%2").arg(name).arg(port);
}

void ServerApp::shutDown(const std::function<void()>& done) {
    // Listening stops first, so no new connection arrives while the gateway closes the existing
    // ones.
    _server.stopListening();
    _gateway.closeAll(done);
}
