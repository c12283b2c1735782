#pragma once

#include "storage/database.h"
#include "storage/message_cursor.h"
#include "storage/records.h"

#include <QList>
#include <optional>

// Messages of one chat that a search found, newest first; `more` when older ones match too.
struct SearchPage {
    QList<Message> messages;
    bool more = false;
};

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
    // The newest `limit` messages of a chat whose text, lower-cased, contains `needle`
    // (lower-case already), older than the message `beforeId` when given. Answered from
    // the text index; its candidates are checked again as the chat screen compares.
    SearchPage search(const QString& chatType, const QString& chatId, const QString& needle,
                      const std::optional<QString>& beforeId, int limit) const;
    std::optional<Message> find(const QString& id) const;
    // The message's place in the order of its chat.
    std::optional<HistoryPosition> positionOf(const QString& id) const;
    void updateText(const QString& id, const QString& text); // marks it edited
    void remove(const QString& id);

private:
    Database& _db;
};
