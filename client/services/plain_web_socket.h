#pragma once

#include "services/web_socket_channel.h"

#include <QByteArray>
#include <QTcpSocket>

// A client WebSocket over plain TCP: the opening handshake, masked text frames out,
// text frames in (fragmented or not), ping answered, the closing handshake. Binary
// frames are dropped. Anything the protocol forbids from a server ends the connection.
class PlainWebSocket : public WebSocketChannel {
    Q_OBJECT
public:
    // A message larger than this ends the connection.
    static constexpr qint64 kMaxMessageBytes = 64 * 1024 * 1024;

    explicit PlainWebSocket(QObject* parent = nullptr);

    void open(const QNetworkRequest& request) override;
    void sendTextMessage(const QString& text) override;
    void close() override;
    void abort() override;
    QAbstractSocket::SocketState state() const override;
    QString errorString() const override { return _error; }

private:
    enum class Opcode : quint8 {
        Continuation = 0,
        Text = 1,
        Binary = 2,
        Close = 8,
        Ping = 9,
        Pong = 10
    };

    void _sendHandshake();
    void _read();
    bool _readHandshake();
    // False once the connection has been ended.
    bool _readFrames();
    bool _take(Opcode opcode, bool fin, const QByteArray& payload);
    void _send(Opcode opcode, const QByteArray& payload);
    void _fail(const QString& why);
    void _setState(QAbstractSocket::SocketState state);

    QTcpSocket _tcp;
    QByteArray _handshake; // the request, sent once connected
    QByteArray _accept;    // the answer's key that proves the service took the upgrade
    QByteArray _in;
    QByteArray _message; // a fragmented message so far
    Opcode _messageType = Opcode::Continuation;
    bool _upgraded = false;
    bool _closeSent = false;
    QAbstractSocket::SocketState _state = QAbstractSocket::UnconnectedState;
    QString _error;
};
