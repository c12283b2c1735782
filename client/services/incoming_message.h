#pragma once

#include <QString>

// A message that has just arrived in one of the user's chats, as the user's event
// stream reports it.
struct IncomingMessage {
    QString chatId;
    QString chatType; // "private" or "group"
    QString senderId;
    QString text;
    QString messageId;
};
