#include "app/server_app.h"

#include "routes/avatar_adoption.h"
#include "routes/record_json.h"

ServerApp::ServerApp(const ServerOptions& options, std::chrono::milliseconds joinTimeout)
    : _options(options), _database(options.database),
      _signInLimiter(options.signInLimits, _signInFailures),
      _auth(_sessions, _database.shared() ? options.sessionCheckMs : -1),
      _gateway(
          _auth, _access, _chatRooms, _voiceRooms, _userStreams,
          [this](const QString& userId) { return _eventLog.hello(userId); }, joinTimeout,
          options.pingIntervalMs),
      _versionRoutes(options.clientVersion, options.packageUrl),
      _packageRoutes(options.packagesDir),
      _server(_dispatcher, _gateway, options.connections, options.proxies) {
    adoptStoredAvatars(_users, _avatars);
    _auth.onSignedOut([this](const QString& tokenHash) { _gateway.closeSession(tokenHash); });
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
    const quint16 port = _server.start(_options.listen, _options.port);
    if (port == 0)
        return 0;
    // Behind a proxy, clients reach the package where they reach everything else.
    const QString origin =
        _options.publicOrigin.isEmpty() ? ownOrigin(port) : _options.publicOrigin;
    if (_options.packageUrl.isEmpty())
        _versionRoutes.setPackageUrl(origin + VersionRoutes::ownPackagePath());
    RecordJson::setOrigin(origin);
    return port;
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
    _server.stopListening();
    _gateway.closeAll(done);
}
