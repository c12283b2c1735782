#pragma once

#include "services/chat_events.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

// The frames of the user's own stream as typed values. Every numbered frame reads as
// something, so that the cursor moves past what this client does not understand.
namespace user_events {

// The first frame of a connection: the last number of the user's log.
struct Hello {
    qint64 seq = 0;
};
// A message posted, edited or deleted in one of the user's chats.
struct InChat {
    qint64 seq = 0;
    QString chatId;
    QString chatType;
    chat_events::Event change; // Added, Edited or Deleted
    std::optional<int> unread; // the user's count in that chat after the change
};
// The user read a chat up to a message (on this client or another).
struct Read {
    qint64 seq = 0;
    QString chatId;
    QString chatType;
    int unread = 0;
};
// Friends, requests or servers changed: the lists are behind.
struct Directory {
    qint64 seq = 0;
};
// A numbered frame of a kind this client does not know, or cannot read.
struct Other {
    qint64 seq = 0;
};

using Event = std::variant<Hello, InChat, Read, Directory, Other>;

// None for a frame without a number that is no hello.
std::optional<Event> read(const nlohmann::ordered_json& frame);
qint64 seqOf(const Event& event);

} // namespace user_events
