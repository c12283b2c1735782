/*
 * Opens a WebSocket, sends the join frame and passes the JSON objects that arrive to listeners.
 * The connect functions all end in connectTo(), which awaits the handshake through HandshakeWatch,
 * sends the join and calls _listen(). Frames that come before that wait in _pending and are
 * delivered first, in order. _subscription holds the live signal connections; emptying it is how
 * disconnect() stops a _listen() that is still handing out waiting frames. A socket the client
 * lets go of passes to release(), which closes and deletes it.
 */
#include "services/ws_client.h"

#include "services/json_text.h"
#include "services/service_origin.h"
#include "services/web_socket_channel.h"
#include "utils/url_encoding.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

// Settles once: true when the socket is established, false when it fails, ends or goes
// away first. Watches before open() is called, since Qt reports some failures (an
// unusable address) synchronously from open().
class HandshakeWatch : public QObject {
    Q_OBJECT
public:
    explicit HandshakeWatch(WebSocketChannel* socket) {
        QObject::connect(socket, &WebSocketChannel::connected, this, [this] { _settle(true); });
        QObject::connect(socket, &WebSocketChannel::failed, this, [this] { _settle(false); });
        QObject::connect(socket, &WebSocketChannel::stateChanged, this,
                         [this](QAbstractSocket::SocketState state) {
                             if (state == QAbstractSocket::UnconnectedState)
                                 _settle(false);
                         });
        // Without this, a socket deleted during the handshake would leave the waiter suspended for
        // good.
        QObject::connect(socket, &QObject::destroyed, this, [this] { _settle(false); });
    }

    bool isSettled() const { return _settled; }
    bool isEstablished() const { return _established; }

Q_SIGNALS:
    void settled();

private:
    // The first report decides. A socket that fails and then turns unconnected reports twice, and
    // the second call must not change the result. Both flags are set before the signal, because
    // the waiter may read them as soon as it fires.
    void _settle(bool established) {
        if (_settled)
            return;
        _settled = true;
        _established = established;
        Q_EMIT settled();
    }

    bool _settled = false;
    bool _established = false;
};

QCoro::Task<bool> openSocket(WebSocketChannel* socket, const QNetworkRequest& request) {
    HandshakeWatch watch(socket);
    socket->open(request);
    // If the outcome was reported inside open(), the signal has already fired and awaiting it
    // would never resume, so the flag is checked first.
    if (!watch.isSettled())
        co_await qCoro(&watch, &HandshakeWatch::settled);
    co_return watch.isEstablished();
}

// The socket outlives its client until its closing handshake is done, so that closing
// never deletes a socket in the middle of its own signal. The application holds it
// meanwhile: one still closing when the program ends goes with it.
void release(WebSocketChannel* socket) {
    // Takes the socket out of the client's children; otherwise the client's destructor would
    // delete it before the closing handshake is done.
    socket->setParent(QCoreApplication::instance());
    if (socket->state() == QAbstractSocket::ConnectedState) {
        QObject::connect(socket, &WebSocketChannel::disconnected, socket, &QObject::deleteLater);
        // A peer that never answers the close must not keep the socket forever.
        QTimer::singleShot(10000, socket, &QObject::deleteLater);
        socket->close();
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

ApiFailure connectionFailure(const QString& detail) {
    return ApiFailure(ApiFailure::Kind::Transport,
                      QStringLiteral("Не удалось установить соединение: ") + detail);
}

} // namespace

WsClient::WsClient(const ApiClient& api, QObject* parent) : QObject(parent), _api(api) {}

WsClient::~WsClient() {
    // The subscriptions go first, so that closing the socket below runs no close listener of a
    // client being destroyed.
    for (const auto& connection : std::as_const(_subscription))
        QObject::disconnect(connection);
    if (WebSocketChannel* socket = _channel.data()) {
        _channel = nullptr;
        release(socket);
    }
}

QString WsClient::_socketOrigin(const QString& origin) {
    if (!isAcceptedOrigin(origin))
        return {};
    QUrl url(origin);
    // https becomes wss and any other accepted scheme ws. Everything after host and port is
    // dropped below, so that callers can append their own path.
    url.setScheme(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                      ? QStringLiteral("wss")
                      : QStringLiteral("ws"));
    return url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                        QUrl::RemoveUserInfo | QUrl::StripTrailingSlash);
}

QString WsClient::address(const QString& origin, const QString& roomId, bool isVoice) {
    QString text = _socketOrigin(origin);
    // An empty origin stays empty instead of becoming a bare path; connectTo() turns it into a
    // Transport failure.
    if (text.isEmpty())
        return {};
    text += isVoice ? QStringLiteral("/ws/voice/") : QStringLiteral("/ws/chat/");
    text += encodePathSegment(roomId);
    return text;
}

QString WsClient::streamAddress(const QString& origin) {
    const QString text = _socketOrigin(origin);
    return text.isEmpty() ? QString() : text + QStringLiteral("/ws/user");
}

// Plain functions handing on the one coroutine: nothing is awaited twice.
QCoro::Task<void> WsClient::connect(QString roomId, QString uid, QString name, bool isVoice) {
    return connectTo(address(_api.origin(), roomId, isVoice), std::move(uid), std::move(name));
}

QCoro::Task<void> WsClient::connectStream(QString uid) {
    return connectTo(streamAddress(_api.origin()), std::move(uid), QStringLiteral("user"));
}

// The strings are taken by value because the coroutine still reads them after the handshake, when
// the caller's own may be gone. Failures are thrown inside the coroutine, so the caller meets them
// when it awaits the task.
QCoro::Task<void> WsClient::connectTo(QString url, QString uid, QString name,
                                      std::optional<qint64> after) {
    auto* socket = WebSocketChannel::forUrl(QUrl(url), this);
    _channel = socket;
    // Frames that arrive between the handshake and the start of listening wait here.
    QObject::connect(socket, &WebSocketChannel::textMessageReceived, this,
                     [this](const QString& text) { _pending.append(text); });
    if (url.isEmpty())
        throw connectionFailure(QStringLiteral("адрес сервиса без защищённого соединения"));

    QNetworkRequest request{QUrl(url)};
    if (const auto& token = _api.token())
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());

    // While the handshake is awaited, the client may be destroyed or disconnected and the socket
    // deleted; these pointers turn null when their object goes.
    const QPointer<WsClient> self(this);
    const QPointer<WebSocketChannel> guard(socket);
    const bool established = co_await openSocket(socket, request);
    // `self` is tested first, since reading _channel needs a living client. The last test covers a
    // disconnect() followed by the socket's deletion: both pointers are then null and compare
    // equal.
    if (!self || self->_channel != guard || !guard)
        throw connectionFailure(QStringLiteral("соединение закрыто"));
    if (!established)
        throw connectionFailure(socket->errorString());

    Json join = Json::object();
    join["type"] = "join";
    join["uid"] = uid.toStdString();
    join["name"] = name.toStdString();
    if (after)
        join["after"] = *after;
    send(join);
    // Stays the last step: the listeners it runs may destroy this client.
    _listen();
}

void WsClient::_listen() {
    WebSocketChannel* socket = _channel.data();
    // Ends the queueing set up in connectTo(); otherwise each later frame would be delivered and
    // also pile up in _pending.
    QObject::disconnect(socket, &WebSocketChannel::textMessageReceived, this, nullptr);
    _subscription = {
        QObject::connect(socket, &WebSocketChannel::textMessageReceived, this, &WsClient::_deliver),
        QObject::connect(socket, &WebSocketChannel::failed, this, &WsClient::_runCloseListeners),
        QObject::connect(socket, &WebSocketChannel::disconnected, this,
                         &WsClient::_runCloseListeners),
    };
    const QPointer<WsClient> self(this);
    // The loop runs over a local list, because a listener may call disconnect(), which clears
    // _pending, or destroy the client. Both are checked before each frame.
    const QStringList pending = std::exchange(_pending, {});
    for (const QString& text : pending) {
        if (!self || _subscription.isEmpty())
            return;
        _deliver(text);
    }
    // Ended before listening began: the listeners still learn of it.
    if (self && !_subscription.isEmpty() && socket->state() == QAbstractSocket::UnconnectedState)
        _runCloseListeners();
}

void WsClient::_deliver(const QString& text) {
    const std::optional<Json> message = readFrame(text);
    if (!message)
        return;
    try {
        Q_EMIT received(*message);
    } catch (...) {
        // A listener's failure drops this frame only.
    }
}

std::optional<Json> WsClient::readFrame(const QString& text) {
    return json_text::parseObject(text.toStdString());
}

void WsClient::_runCloseListeners() {
    // A copy, so a listener that touches the list cannot invalidate the loop.
    const auto listeners = _closeListeners;
    for (const auto& listener : listeners)
        listener();
}

void WsClient::send(const Json& message) {
    if (!_channel)
        return;
    // With the replace handler, invalid UTF-8 in a string is sent as the replacement character; by
    // default dump() would throw.
    _channel->sendTextMessage(
        QString::fromStdString(message.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void WsClient::addCloseListener(std::function<void()> listener) {
    _closeListeners.append(std::move(listener));
}

void WsClient::disconnect() {
    for (const auto& connection : std::as_const(_subscription))
        QObject::disconnect(connection);
    _subscription.clear();
    _pending.clear();
    if (WebSocketChannel* socket = _channel.data()) {
        // Cleared before the release, so that a connectTo() still waiting for its handshake sees
        // that its socket was given up and fails.
        _channel = nullptr;
        // Also removes the queueing connection from connectTo(), which _subscription does not
        // hold.
        QObject::disconnect(socket, nullptr, this, nullptr);
        release(socket);
    }
}

void WsClient::dispose() {
    disconnect();
    if (_ended)
        return;
    // Set before the signal, so a listener that calls dispose() again does not end the stream
    // twice.
    _ended = true;
    Q_EMIT streamEnded();
}

#include "ws_client.moc"
