#include "app/server_app.h"

#include "routes/avatar_adoption.h"
#include "routes/record_json.h"

ServerApp::ServerApp(const ServerOptions& options, std::chrono::milliseconds joinTimeout)
    : _options(options), _database(options.databasePath), _signInLimiter(options.signInLimits),
      _gateway(
          _auth, _access, _chatRooms, _voiceRooms, _userStreams,
          [this](const QString& userId) { return _eventLog.hello(userId); }, joinTimeout),
      _versionRoutes(options.clientVersion, options.packageUrl),
      _packageRoutes(options.packagesDir), _server(_dispatcher, _gateway, options.connections) {
    adoptStoredAvatars(_users, _avatars);
    _auth.onSignedOut([this](const QString& tokenHash) { _gateway.closeSession(tokenHash); });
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
    if (port != 0 && _options.packageUrl.isEmpty())
        _versionRoutes.setPackageUrl(ownOrigin(port) + VersionRoutes::ownPackagePath());
    if (port != 0)
        RecordJson::setOrigin(_options.publicOrigin.isEmpty() ? ownOrigin(port)
                                                              : _options.publicOrigin);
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
