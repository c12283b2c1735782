#pragma once

#include "models/message_model.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

// The events of a chat connection as typed values. Anything a conversation does not
// understand (an unknown type, a malformed message) reads as nothing.
namespace chat_events {

struct Added {
    MessageModel message;
};
struct Edited {
    QString messageId;
    QString text;
};
struct Deleted {
    QString messageId;
};
// The whole conversation; unreadable elements left out.
struct History {
    QList<MessageModel> messages;
};

using Event = std::variant<Added, Edited, Deleted, History>;

std::optional<Event> read(const nlohmann::ordered_json& frame);

} // namespace chat_events
