/*
 * Keeps one chat_reads row per member and chat, holding the read point, the unread count and the
 * time of the last post. Posting and deleting adjust the count by one, while marking read moves
 * the point and then counts the messages anew. A change can take several statements and no
 * transaction is opened here, so the caller has to hold one around the call.
 */
#include "storage/chat_read_repository.h"

#include "storage/sql_query.h"

namespace {

// "The member's read point lies before the position": with bindPosition's three values.
const QString kReadBefore =
    QStringLiteral("(read_created_at < ? OR (read_created_at = ? AND read_seq < ?))");

// A message's place in its chat, as the comparisons above and below take it.
SqlQuery& bindPosition(SqlQuery& query, const ChatReadRepository::Position& position) {
    // The creation time is bound twice because kReadBefore tests it twice: once for an earlier
    // time, once for a tie that seq then decides.
    return query.bind(position.createdAt).bind(position.createdAt).bind(position.seq);
}

} // namespace

void ChatReadRepository::_ensure(const QString& userId, const QString& chatType,
                                 const QString& chatId) {
    // Made by whichever change comes first; one made meanwhile elsewhere is kept.
    SqlQuery(_db, QStringLiteral("INSERT INTO chat_reads (user_id, chat_type, chat_id) VALUES "
                                 "(?, ?, ?) ON CONFLICT (user_id, chat_type, chat_id) DO NOTHING"))
        .bind(userId)
        .bind(chatType)
        .bind(chatId)
        .exec();
}

int ChatReadRepository::_unread(const QString& userId, const QString& chatType,
                                const QString& chatId) const {
    SqlQuery q(_db, QStringLiteral("SELECT unread_count FROM chat_reads WHERE user_id = ? AND "
                                   "chat_type = ? AND chat_id = ?"));
    q.bind(userId).bind(chatType).bind(chatId).exec();
    return q.next() ? int(q.integer(0)) : 0;
}

int ChatReadRepository::notePosted(const QString& userId, const QString& chatType,
                                   const QString& chatId, qint64 createdAt, bool unread) {
    SqlQuery bump(_db, QStringLiteral("UPDATE chat_reads SET unread_count = unread_count + ?, "
                                      "last_message_at = ? WHERE user_id = ? AND chat_type = ? "
                                      "AND chat_id = ?"));
    // With unread false the count gains 0, but last_message_at still moves.
    bump.bind(unread ? 1 : 0).bind(createdAt).bind(userId).bind(chatType).bind(chatId).exec();
    if (bump.rowsAffected() == 0) {
        // The member's first message of this chat.
        _ensure(userId, chatType, chatId);
        // Runs again with the values bound above, now that the row exists; without this the first
        // message would be missing from the count.
        bump.exec();
    }
    return _unread(userId, chatType, chatId);
}

int ChatReadRepository::noteDeleted(const QString& userId, const QString& chatType,
                                    const QString& chatId, const Position& position,
                                    const QString& authorId) {
    if (userId != authorId) {
        // Unread only when it lies after the member's read point.
        SqlQuery less(_db, QStringLiteral("UPDATE chat_reads SET unread_count = unread_count - 1 "
                                          "WHERE user_id = ? AND chat_type = ? AND chat_id = ? "
                                          "AND unread_count > 0 AND ") +
                               kReadBefore);
        // With the read point at time 100, seq 5, deleting the message at 100, seq 7 lowers the
        // count, while 100, seq 4 was already read and changes nothing. The test for a count above
        // 0 keeps it from going negative.
        bindPosition(less.bind(userId).bind(chatType).bind(chatId), position).exec();
    }
    return _unread(userId, chatType, chatId);
}

std::optional<int> ChatReadRepository::markRead(const QString& userId, const QString& chatType,
                                                const QString& chatId, const Position& position) {
    // The update below matches only an existing row, so without this a member's first read would
    // look like one that had already got that far.
    _ensure(userId, chatType, chatId);
    SqlQuery moved(_db, QStringLiteral("UPDATE chat_reads SET read_message_id = ?, "
                                       "read_created_at = ?, read_seq = ? WHERE user_id = ? AND "
                                       "chat_type = ? AND chat_id = ? AND ") +
                            kReadBefore);
    moved.bind(position.messageId).bind(position.createdAt).bind(position.seq);
    // The position is bound twice in placeholder order: above as the new read point, here as the
    // condition the old one must meet.
    bindPosition(moved.bind(userId).bind(chatType).bind(chatId), position).exec();
    if (moved.rowsAffected() == 0)
        return std::nullopt; // never backwards
    // What others posted after that point is still unread.
    SqlQuery count(_db, QStringLiteral("SELECT COUNT(*) FROM messages WHERE chat_type = ? AND "
                                       "chat_id = ? AND sender_id <> ? AND (created_at > ? OR "
                                       "(created_at = ? AND seq > ?))"));
    // The same three values fit here with the comparison turned round, picking messages later than
    // the position. The member's own are left out, as they never count as unread.
    bindPosition(count.bind(chatType).bind(chatId).bind(userId), position).exec();
    const int unread = count.next() ? int(count.integer(0)) : 0;
    SqlQuery(_db, QStringLiteral("UPDATE chat_reads SET unread_count = ? WHERE user_id = ? AND "
                                 "chat_type = ? AND chat_id = ?"))
        .bind(unread)
        .bind(userId)
        .bind(chatType)
        .bind(chatId)
        .exec();
    return unread;
}

QHash<QString, ChatReadRepository::ChatState>
ChatReadRepository::statesOf(const QString& userId, const QString& chatType) const {
    SqlQuery q(_db, QStringLiteral("SELECT chat_id, unread_count, last_message_at FROM chat_reads "
                                   "WHERE user_id = ? AND chat_type = ?"));
    q.bind(userId).bind(chatType).exec();
    QHash<QString, ChatState> states;
    while (q.next()) {
        ChatState state;
        state.unread = int(q.integer(1));
        // A null time leaves lastMessageAt empty, so a chat without a recorded post is not taken
        // for one with a post at time 0.
        if (!q.value(2).isNull())
            state.lastMessageAt = q.integer(2);
        states.insert(q.text(0), state);
    }
    return states;
}
