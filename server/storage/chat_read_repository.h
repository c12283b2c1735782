#pragma once

#include "storage/database.h"

#include <QHash>
#include <QString>
#include <optional>

// How far each member has read each chat, and what is unread after that point. The count
// is kept with every post and deletion, in the same transaction, so that lists and the
// user stream tell it without counting messages.
class ChatReadRepository {
public:
    explicit ChatReadRepository(Database& db) : _db(db) {}

    struct ChatState {
        int unread = 0;
        std::optional<qint64> lastMessageAt;
    };
    // A point in a chat's history: the message and its place in the order of posting.
    struct Position {
        QString messageId;
        qint64 createdAt = 0;
        qint64 seq = 0;
    };

    // A message was posted: unread for every member but its author. The member's count.
    int notePosted(const QString& userId, const QString& chatType, const QString& chatId,
                   qint64 createdAt, bool unread);
    // A message at `position` was deleted; the member's count.
    int noteDeleted(const QString& userId, const QString& chatType, const QString& chatId,
                    const Position& position, const QString& authorId);
    // Read up to `position`; none when the member had read that far already.
    std::optional<int> markRead(const QString& userId, const QString& chatType,
                                const QString& chatId, const Position& position);
    // The member's chats of one type, by chat id.
    QHash<QString, ChatState> statesOf(const QString& userId, const QString& chatType) const;

private:
    void _ensure(const QString& userId, const QString& chatType, const QString& chatId);
    int _unread(const QString& userId, const QString& chatType, const QString& chatId) const;

    Database& _db;
};
