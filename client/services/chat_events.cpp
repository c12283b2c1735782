/*
 * Turns a JSON frame into a typed event, or into nothing when it cannot be used. read chooses a
 * branch by the frame's type string, and readMessage builds the messages for new and history
 * frames. No state is kept between frames.
 */
#include "services/chat_events.h"

#include "models/json_fields.h"

namespace chat_events {
namespace {

using Json = nlohmann::ordered_json;

std::optional<MessageModel> readMessage(const Json& object) {
    if (!object.is_object())
        return std::nullopt;
    // Only RecordError is absorbed; any other exception passes through to the caller of read.
    try {
        return MessageModel::fromCloudflare(object);
    } catch (const json_fields::RecordError&) {
        return std::nullopt; // a malformed message never reaches the list
    }
}

} // namespace

std::optional<Event> read(const Json& frame) {
    if (!frame.is_object())
        return std::nullopt;
    const std::optional<QString> type = json_fields::stringIfAny(frame, "type");
    if (!type)
        return std::nullopt;
    if (*type == u"new_message") {
        const Json* object = json_fields::find(frame, "message");
        if (auto message = object ? readMessage(*object) : std::nullopt)
            return Added{std::move(*message)};
    } else if (*type == u"msg_edited") {
        const auto id = json_fields::stringIfAny(frame, "message_id");
        // "text" missing or null is the empty text; another type makes the event unreadable.
        const Json* text = json_fields::find(frame, "text");
        // An id without text gives an edit to the empty string; a text of 5 gives no event.
        if (id && (!text || text->is_string()))
            return Edited{*id, json_fields::stringIfAny(frame, "text").value_or(QString())};
    } else if (*type == u"msg_deleted") {
        if (auto id = json_fields::stringIfAny(frame, "message_id"))
            return Deleted{std::move(*id)};
    } else if (*type == u"history") {
        const Json* array = json_fields::find(frame, "messages");
        if (!array || !array->is_array())
            return std::nullopt;
        History history;
        // Unreadable elements are skipped singly: three with one malformed give two messages. An
        // empty array still gives a History.
        for (const Json& element : *array) {
            if (auto message = readMessage(element))
                history.messages.append(std::move(*message));
        }
        return history;
    }
    // Unknown types end here, as do known ones lacking a usable field.
    return std::nullopt;
}

} // namespace chat_events
