#pragma once

#include "services/api_client.h"

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class WebSocketChannel;

// One WebSocket connection to one room ("/ws/chat/<room>" or "/ws/voice/<room>") on the
// service origin. Sends JSON objects as text frames and delivers every JSON object it
// receives through `received`; every other frame is dropped.
//
// `received` is the event stream: a listener gets only what arrives after it connected.
// `streamEnded` fires once, at dispose(). There is no reconnection.
//
// Member names follow the protocol (connect, disconnect); inside the class the QObject
// functions of the same name are always called qualified.
class WsClient : public QObject {
    Q_OBJECT
public:
    // Origin and token are read from `api` when connect() starts.
    explicit WsClient(const ApiClient& api, QObject* parent = nullptr);
    ~WsClient() override;

    // Opens the connection (with the bearer token on the handshake when one is held),
    // sends {"type": "join", "uid", "name"} and starts delivering. Fails with ApiFailure
    // (Transport) when the connection cannot be established. Called once per client.
    QCoro::Task<void> connect(QString roomId, QString uid, QString name, bool isVoice = false);
    // The same for the signed-in user's own stream, "/ws/user" (the join's name is "user").
    QCoro::Task<void> connectStream(QString uid);
    // The same for a whole address ("" fails as an unaccepted origin). `after`, an
    // extension: the last event number seen in this room before, sent with the join so
    // that the service replays what followed.
    QCoro::Task<void> connectTo(QString url, QString uid, QString name,
                                std::optional<qint64> after = std::nullopt);

    // One text frame, when a connection is recorded; otherwise nothing.
    void send(const Json& message);

    // Stops delivery and close listeners, closes the connection and forgets it.
    void disconnect();
    // disconnect(), then ends the stream.
    void dispose();

    // Run in order whenever the connection reports an error or ends (both: twice).
    void addCloseListener(std::function<void()> listener);

    // A text frame as the object it holds; none for text that is not JSON, nests too
    // deep, or is not an object.
    static std::optional<Json> readFrame(const QString& text);

    // "ws(s)://host[:port]/ws/<kind>/<room>" for an accepted origin; empty otherwise.
    static QString address(const QString& origin, const QString& roomId, bool isVoice);
    // "ws(s)://host[:port]/ws/user" for an accepted origin; empty otherwise.
    static QString streamAddress(const QString& origin);

Q_SIGNALS:
    void received(const Json& message);
    void streamEnded();

private:
    static QString _socketOrigin(const QString& origin);
    void _listen();
    void _deliver(const QString& text);
    void _runCloseListeners();

    const ApiClient& _api;
    QPointer<WebSocketChannel> _channel;
    QList<QMetaObject::Connection> _subscription;
    QList<std::function<void()>> _closeListeners;
    QStringList _pending;
    bool _ended = false;
};
