/*
 * Turns one JSON frame into a typed event in two stages: the number is checked first, then the
 * type decides which fields must be there. A known type whose fields do not read still comes out
 * as Other with its number. Nothing is kept between calls.
 */
#include "services/user_events.h"

#include "models/json_fields.h"

#include <limits>

namespace user_events {
namespace {

using Json = nlohmann::ordered_json;

// None when the field is absent, not an integer or negative. Zero passes; 3.0 is a float to the
// JSON library and does not.
std::optional<qint64> countAt(const Json& frame, const char* key) {
    const Json* value = json_fields::find(frame, key);
    if (!value || !value->is_number_integer() || value->get<qint64>() < 0)
        return std::nullopt;
    return value->get<qint64>();
}

std::optional<Event> readChat(const Json& frame, qint64 seq) {
    const auto chatId = json_fields::stringIfAny(frame, "chat_id");
    const auto chatType = json_fields::stringIfAny(frame, "chat_type");
    if (!chatId || !chatType)
        return std::nullopt;
    auto change = chat_events::read(frame);
    // InChat carries single changes only, so a history frame is refused here and `read` makes it
    // Other.
    if (!change || std::holds_alternative<chat_events::History>(*change))
        return std::nullopt;
    std::optional<int> unread;
    // A missing count leaves `unread` empty but keeps the change. A count of 3000000000 becomes
    // 2147483647 instead of overflowing the cast.
    if (const auto count = countAt(frame, "unread"))
        unread = int(std::min<qint64>(*count, std::numeric_limits<int>::max()));
    return InChat{seq, *chatId, *chatType, std::move(*change), unread};
}

} // namespace

std::optional<Event> read(const Json& frame) {
    if (!frame.is_object())
        return std::nullopt;
    const auto type = json_fields::stringIfAny(frame, "type").value_or(QString());
    const auto seq = countAt(frame, "seq");
    // A hello may carry 0; other frames need at least 1.
    if (type == u"hello")
        return seq ? std::optional<Event>(Hello{*seq}) : std::nullopt;
    if (!seq || *seq == 0)
        return std::nullopt;
    if (type == u"new_message" || type == u"msg_edited" || type == u"msg_deleted") {
        if (auto event = readChat(frame, *seq))
            return event;
    } else if (type == u"read") {
        const auto chatId = json_fields::stringIfAny(frame, "chat_id");
        const auto chatType = json_fields::stringIfAny(frame, "chat_type");
        const auto unread = countAt(frame, "unread");
        if (chatId && chatType && unread)
            return Read{*seq, *chatId, *chatType,
                        int(std::min<qint64>(*unread, std::numeric_limits<int>::max()))};
    } else if (type == u"friend_request" || type == u"friend_removed" || type == u"group_added") {
        return Directory{*seq};
    }
    return Other{*seq};
}

qint64 seqOf(const Event& event) {
    return std::visit([](const auto& e) { return e.seq; }, event);
}

} // namespace user_events
