#pragma once

#include "http/api_dispatcher.h"
#include "http/connection_limits.h"
#include "http/trusted_proxies.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerResponder>
#include <QMultiHash>
#include <QPointer>

class RealtimeGateway;

// One port for REST and WebSocket upgrades. Routing is ours (ApiDispatcher), so every
// answer, a refusal included, is JSON; upgrades are admitted only on the room paths.
class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr int kMaxRequestTarget = 8192;
    // Connections the kernel may hold before they are accepted (capped by somaxconn).
    static constexpr int kListenBacklog = 4096;

    HttpServer(const ApiDispatcher& api, RealtimeGateway& realtime, ConnectionLimits limits,
               TrustedProxies proxies = {}, QObject* parent = nullptr);

    void stopListening();

    // Returns the port listened on, 0 on failure.
    quint16 start(const QHostAddress& address, quint16 port);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void admitWebSockets();
    static void write(QHttpServerResponder& responder, HttpResponse response);

    const ApiDispatcher& _api;
    RealtimeGateway& _realtime;
    ConnectionLimits _limits;
    TrustedProxies _proxies;
    // Connections being upgraded, by peer port: the room hub writes ready-made frames to
    // the TCP connection under a WebSocket.
    QMultiHash<quint16, QPointer<QTcpSocket>> _upgrading;
};
