#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>

class QNetworkRequest;

// One client WebSocket, as WsClient uses it: open with a request (its headers go on the
// handshake), text frames both ways, close. A secure address gets the toolkit's socket;
// a plain one (a loopback service) our own over TCP, because the toolkit's socket loads
// the TLS libraries whether or not the address needs them.
class WebSocketChannel : public QObject {
    Q_OBJECT
public:
    // The channel for `url`'s scheme ("wss": TLS; anything else: plain).
    static WebSocketChannel* forUrl(const QUrl& url, QObject* parent = nullptr);

    using QObject::QObject;

    virtual void open(const QNetworkRequest& request) = 0;
    virtual void sendTextMessage(const QString& text) = 0;
    // The closing handshake; `disconnected` follows once the service has ended it.
    virtual void close() = 0;
    virtual void abort() = 0;
    virtual QAbstractSocket::SocketState state() const = 0;
    virtual QString errorString() const = 0;

Q_SIGNALS:
    void connected();
    void disconnected();
    void failed();
    void stateChanged(QAbstractSocket::SocketState state);
    void textMessageReceived(const QString& text);
};
