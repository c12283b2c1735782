#include "app/server_app.h"

ServerApp::ServerApp(const ServerOptions& options, std::chrono::milliseconds joinTimeout)
    : _options(options), _database(options.databasePath),
      _gateway(_auth, _access, _chatRooms, _voiceRooms, joinTimeout),
      _versionRoutes(options.clientVersion, options.packageUrl),
      _packageRoutes(options.packagesDir), _server(_dispatcher, _gateway) {
    _authRoutes.addTo(_router);
    _userRoutes.addTo(_router);
    _friendRoutes.addTo(_router);
    _groupRoutes.addTo(_router);
    _messageRoutes.addTo(_router);
    _versionRoutes.addTo(_router);
    _packageRoutes.addTo(_router);
}

quint16 ServerApp::start() {
    return _server.start(_options.listen, _options.port);
}
