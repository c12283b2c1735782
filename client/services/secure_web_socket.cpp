#include "services/secure_web_socket.h"

#include <QNetworkRequest>
#include <QWebSocket>

SecureWebSocket::SecureWebSocket(QObject* parent)
    : WebSocketChannel(parent),
      _socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this)) {
    connect(_socket, &QWebSocket::connected, this, &WebSocketChannel::connected);
    connect(_socket, &QWebSocket::disconnected, this, &WebSocketChannel::disconnected);
    connect(_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &WebSocketChannel::failed);
    connect(_socket, &QWebSocket::stateChanged, this, &WebSocketChannel::stateChanged);
    connect(_socket, &QWebSocket::textMessageReceived, this,
            &WebSocketChannel::textMessageReceived);
}

void SecureWebSocket::open(const QNetworkRequest& request) {
    _socket->open(request);
}

void SecureWebSocket::sendTextMessage(const QString& text) {
    _socket->sendTextMessage(text);
}

void SecureWebSocket::close() {
    _socket->close();
}

void SecureWebSocket::abort() {
    _socket->abort();
}

QAbstractSocket::SocketState SecureWebSocket::state() const {
    return _socket->state();
}

QString SecureWebSocket::errorString() const {
    return _socket->errorString();
}
