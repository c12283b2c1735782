/*
 * Turns the frames of one room's connection into typed signals and repairs gaps by reading the
 * history again. Frames enter at _read, which moves the event cursor, drops repeats and emits a
 * signal for an event it understands. When the link comes back, either the cursor brings the
 * missed events or _resync fetches the history. A round counter, raised when a running resync
 * loses its point, lets a late answer be recognised and discarded.
 */
#include "services/chat_room.h"

#include "services/api_client.h"
#include "services/chat_events.h"
#include "services/chat_service.h"

ChatRoom::ChatRoom(ApiClient& api, ChatService& history, Options options, QObject* parent)
    : QObject(parent), _service(history), _link(api, {options.retry}, this) {
    connect(&_link, &RoomLink::received, this, &ChatRoom::_read);
    connect(&_link, &RoomLink::stateChanged, this, &ChatRoom::_onLink);
    connect(&_link, &RoomLink::restored, this, &ChatRoom::_onRestored);
}

ChatRoom::~ChatRoom() {
    dispose();
}

void ChatRoom::join(const QString& roomId, const QString& uid, const QString& chatType) {
    _roomId = roomId;
    _chatType = chatType;
    _open({roomId, uid, QStringLiteral("user")});
}

QCoro::Task<void> ChatRoom::_open(RoomLink::Address address) {
    try {
        co_await _link.open(std::move(address));
    } catch (...) {
        // The link keeps trying; the screen learns of it from the link's state.
    }
}

void ChatRoom::sendEdit(const QString& messageId, const QString& text) {
    Json frame = Json::object();
    frame["type"] = "edit";
    frame["message_id"] = messageId.toStdString();
    frame["text"] = text.toStdString();
    _link.send(frame);
}

void ChatRoom::dispose() {
    _link.close();
    ++_resyncRound;
}

void ChatRoom::_onLink(RoomLink::State state) {
    if (state == RoomLink::State::Lost) {
        // A history read still under way belongs to the lost connection, so its result is given
        // up; recovery starts afresh once the link is restored.
        ++_resyncRound;
        _resyncing = false;
    }
    Q_EMIT linkChanged(state);
}

QCoro::Task<void> ChatRoom::_resync() {
    // The read can outlive the room, so this pointer is tested before any member is touched. The
    // round then tells whether a newer resync, a loss, a disposal or a full history came in
    // between.
    const QPointer<ChatRoom> self(this);
    const quint64 round = ++_resyncRound;
    _resyncing = true;
    _liveIds.clear();
    const QList<MessageModel> messages = co_await _service.getMessages(_roomId, _chatType);
    if (!self || round != _resyncRound)
        co_return;
    _resyncing = false;
    Q_EMIT resynced(messages, std::exchange(_liveIds, {}));
}

void ChatRoom::_onRestored() {
    // Back after a loss. Named in the join, the cursor brings what happened meanwhile;
    // "resumed" says whether it could. Without one, the history is read again.
    if (!_cursor)
        _resync();
}

bool ChatRoom::_advance(const nlohmann::ordered_json& frame) {
    // Frames without an integer number pass unchecked and leave the cursor alone.
    const auto seq = frame.find("seq");
    if (seq == frame.end() || !seq->is_number_integer())
        return true;
    const qint64 number = seq->get<qint64>();
    // With the cursor at 7, a 7 or a 5 is a repeat and is dropped, while a 9 is taken and becomes
    // the cursor.
    if (_cursor && number <= *_cursor)
        return false;
    _cursor = number;
    _link.setCursor(_cursor);
    return true;
}

void ChatRoom::_read(const nlohmann::ordered_json& frame) {
    const auto type = frame.find("type");
    if (type != frame.end() && type->is_string() && *type == "resumed") {
        // Live events follow the number it gives. When what was missed could not be
        // replayed, the history is read instead.
        const auto tooOld = frame.find("too_old");
        const bool replayed =
            tooOld == frame.end() || (tooOld->is_boolean() && !tooOld->get<bool>());
        const auto seq = frame.find("seq");
        if (seq != frame.end() && seq->is_number_integer()) {
            // Set directly, not through _advance, so the number given here holds even when it is
            // lower than the cursor.
            _cursor = seq->get<qint64>();
            _link.setCursor(_cursor);
        }
        if (!replayed)
            _resync();
        return;
    }
    // The cursor moves before the event is interpreted, so a numbered frame of unknown type still
    // counts as seen.
    if (!_advance(frame))
        return;
    const std::optional<chat_events::Event> event = chat_events::read(frame);
    if (!event)
        return;
    if (const auto* added = std::get_if<chat_events::Added>(&*event)) {
        // Ids touched while the history is being read are collected, so the receiver can tell
        // which messages have newer news than that history.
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
