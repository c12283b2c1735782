#include "services/room_link.h"

#include "services/ws_client.h"

RoomLink::RoomLink(ApiClient& api, Options options, QObject* parent)
    : QObject(parent), _api(api), _options(options), _retry(options.retry) {}

RoomLink::~RoomLink() {
    close();
}

WsClient* RoomLink::connection() const {
    return _ws.data();
}

QCoro::Task<void> RoomLink::open(Address address) {
    _address = std::move(address);
    co_await _attempt();
}

QCoro::Task<void> RoomLink::_attempt() {
    if (_closed)
        co_return;
    const QPointer<RoomLink> self(this);
    auto* ws = new WsClient(_api, this);
    _ws = ws;
    connect(ws, &WsClient::received, this, &RoomLink::received);
    // Listening before the join: a service that closes a new connection at once is
    // noticed like any other loss. The client is a child of this link, so the callback
    // never outlives it.
    ws->addCloseListener([this, ws] { _lost(ws); });
    const bool first = _state == State::Connecting;
    QString url = _address.kind == Address::Kind::UserStream
                      ? WsClient::streamAddress(_api.origin())
                      : WsClient::address(_api.origin(), _address.roomId,
                                          _address.kind == Address::Kind::Voice);
    try {
        co_await ws->connectTo(std::move(url), _address.uid, _address.name, _cursor);
    } catch (...) {
        if (!self)
            co_return;
        if (first && !_options.retryFirst) {
            _closed = true;
            _ws = nullptr;
            ws->deleteLater();
        } else {
            _lost(ws);
        }
        // Only the first attempt has a caller waiting for it.
        if (first)
            throw;
        co_return;
    }
    // Gone, closed, or already ended while joining (the close listener ran).
    if (!self || _ws != ws)
        co_return;
    _retry.reset();
    _setState(State::Live);
}

void RoomLink::_lost(WsClient* ws) {
    // An error followed by the end reports twice; an old connection no longer counts.
    if (_closed || _ws != ws)
        return;
    _ws = nullptr;
    ws->disconnect();
    ws->deleteLater();
    // Whatever answers next tells the rest of the client that the service is back.
    _api.noteUnreachable();
    _setState(State::Lost);
    _retry.schedule([this] { _attempt(); });
}

void RoomLink::send(const Json& message) {
    if (_ws)
        _ws->send(message);
}

void RoomLink::close() {
    _closed = true;
    _retry.cancel();
    if (WsClient* ws = _ws.data()) {
        _ws = nullptr;
        ws->disconnect();
        ws->deleteLater();
    }
}

void RoomLink::_setState(State state) {
    if (_state == state)
        return;
    const bool back = _state == State::Lost && state == State::Live;
    _state = state;
    if (back)
        Q_EMIT restored();
    Q_EMIT stateChanged(state);
}
