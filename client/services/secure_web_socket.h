#pragma once

#include "services/web_socket_channel.h"

class QWebSocket;

// A "wss" WebSocket: the toolkit's, with its TLS.
class SecureWebSocket : public WebSocketChannel {
    Q_OBJECT
public:
    explicit SecureWebSocket(QObject* parent = nullptr);

    void open(const QNetworkRequest& request) override;
    void sendTextMessage(const QString& text) override;
    void close() override;
    void abort() override;
    QAbstractSocket::SocketState state() const override;
    QString errorString() const override;

private:
    QWebSocket* _socket;
};
