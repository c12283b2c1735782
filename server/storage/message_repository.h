#pragma once

#include "storage/database.h"
#include "storage/message_cursor.h"
#include "storage/records.h"

#include <QList>
#include <optional>

class MessageRepository {
public:
    explicit MessageRepository(Database& db) : _db(db) {}

    void insert(const Message& message);
    // A page of a chat's history, oldest first; equal times keep the order of posting.
    // `beforeId`: only messages older than that one (of the same chat); `limit` > 0: only
    // the newest that many of them. The page is fixed now: later posts are not in it.
    MessageCursor history(const QString& chatType, const QString& chatId,
                          const std::optional<QString>& beforeId = std::nullopt,
                          int limit = 0) const;
    std::optional<Message> find(const QString& id) const;
    // The message's place in the order of its chat.
    std::optional<HistoryPosition> positionOf(const QString& id) const;
    void updateText(const QString& id, const QString& text); // marks it edited
    void remove(const QString& id);

private:
    Database& _db;
};
