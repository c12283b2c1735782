#include "services/chat_room.h"

#include "services/api_client.h"
#include "services/chat_events.h"
#include "services/chat_service.h"
#include "services/ws_client.h"

ChatRoom::ChatRoom(ApiClient& api, Options options, QObject* parent)
    : QObject(parent), _api(api), _retry(options.retry) {}

ChatRoom::~ChatRoom() {
    dispose();
}

WsClient* ChatRoom::connection() const {
    return _ws.data();
}

void ChatRoom::join(const QString& roomId, const QString& uid, const QString& chatType) {
    _roomId = roomId;
    _uid = uid;
    _chatType = chatType;
    _open();
}

void ChatRoom::sendEdit(const QString& messageId, const QString& text) {
    if (!_ws)
        return;
    Json frame = Json::object();
    frame["type"] = "edit";
    frame["message_id"] = messageId.toStdString();
    frame["text"] = text.toStdString();
    _ws->send(frame);
}

void ChatRoom::dispose() {
    _disposed = true;
    _retry.cancel();
    ++_resyncRound;
    if (WsClient* ws = _ws.data()) {
        _ws = nullptr;
        ws->dispose();
        ws->deleteLater();
    }
}

QCoro::Task<void> ChatRoom::_open() {
    if (_disposed)
        co_return;
    const QPointer<ChatRoom> self(this);
    auto* ws = new WsClient(_api, this);
    _ws = ws;
    connect(ws, &WsClient::received, this, &ChatRoom::_read);
    // The client is a child of this room, so the callback never outlives it.
    ws->addCloseListener([this, ws] { _lost(ws); });
    try {
        co_await ws->connect(_roomId, _uid, QStringLiteral("user"));
    } catch (...) {
        if (self)
            _lost(ws);
        co_return;
    }
    // Gone, disposed, or already ended while joining (the close listener ran).
    if (!self || _ws != ws)
        co_return;
    const bool healed = _link == Link::Lost;
    _retry.reset();
    _setLink(Link::Live);
    if (healed)
        _resync();
}

void ChatRoom::_lost(WsClient* ws) {
    // An error followed by the end reports twice; an old connection no longer counts.
    if (_disposed || _ws != ws)
        return;
    _ws = nullptr;
    ws->disconnect();
    ws->deleteLater();
    ++_resyncRound;
    _resyncing = false;
    // Whatever answers next tells the rest of the client that the service is back.
    _api.noteUnreachable();
    _setLink(Link::Lost);
    _retry.schedule([this] { _open(); });
}

QCoro::Task<void> ChatRoom::_resync() {
    const QPointer<ChatRoom> self(this);
    const quint64 round = ++_resyncRound;
    _resyncing = true;
    _liveIds.clear();
    ChatService service(_api);
    const QList<MessageModel> messages = co_await service.getMessages(_roomId, _chatType);
    if (!self || round != _resyncRound)
        co_return;
    _resyncing = false;
    Q_EMIT resynced(messages, std::exchange(_liveIds, {}));
}

void ChatRoom::_setLink(Link link) {
    if (_link == link)
        return;
    _link = link;
    Q_EMIT linkChanged(link);
}

void ChatRoom::_read(const nlohmann::ordered_json& frame) {
    const std::optional<chat_events::Event> event = chat_events::read(frame);
    if (!event)
        return;
    if (const auto* added = std::get_if<chat_events::Added>(&*event)) {
        if (_resyncing)
            _liveIds.insert(added->message.id);
        Q_EMIT this->added(added->message);
    } else if (const auto* edited = std::get_if<chat_events::Edited>(&*event)) {
        if (_resyncing)
            _liveIds.insert(edited->messageId);
        Q_EMIT this->edited(edited->messageId, edited->text);
    } else if (const auto* deleted = std::get_if<chat_events::Deleted>(&*event)) {
        if (_resyncing)
            _liveIds.insert(deleted->messageId);
        Q_EMIT this->deleted(deleted->messageId);
    } else if (const auto* history = std::get_if<chat_events::History>(&*event)) {
        // The room's own history is newer than the one still being read.
        ++_resyncRound;
        _resyncing = false;
        Q_EMIT this->history(history->messages);
    }
}
