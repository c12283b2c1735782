#include "storage/message_repository.h"

#include "storage/sql_query.h"

namespace {

constexpr const char* kColumns = "id, chat_id, chat_type, sender_id, sender_name, text, "
                                 "created_at, edited, reply_to, reply_text";

Message readMessage(const SqlQuery& q) {
    Message m;
    m.id = q.text(0);
    m.chatId = q.text(1);
    m.chatType = q.text(2);
    m.senderId = q.text(3);
    m.senderName = q.text(4);
    m.text = q.text(5);
    m.createdAt = q.integer(6);
    m.edited = q.integer(7) != 0;
    m.replyTo = q.optionalText(8);
    m.replyText = q.optionalText(9);
    return m;
}

} // namespace

void MessageRepository::insert(const Message& m) {
    SqlQuery(_db.connection(),
             QStringLiteral("INSERT INTO messages (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                 .arg(QLatin1String(kColumns)))
        .bind(m.id)
        .bind(m.chatId)
        .bind(m.chatType)
        .bind(m.senderId)
        .bind(m.senderName)
        .bind(m.text)
        .bind(m.createdAt)
        .bind(m.edited ? 1 : 0)
        .bind(m.replyTo)
        .bind(m.replyText)
        .exec();
}

QList<Message> MessageRepository::forChat(const QString& chatType, const QString& chatId,
                                          const std::optional<Message>& before, int limit) const {
    const QString older = before ? QStringLiteral(" AND (created_at < ? OR (created_at = ? AND "
                                                  "seq < (SELECT seq FROM messages WHERE id = ?)))")
                                 : QString();
    QString sql =
        QStringLiteral("SELECT %1, seq FROM messages WHERE chat_type = ? AND chat_id = ?%2")
            .arg(QLatin1String(kColumns), older);
    // The newest page is taken newest first, then turned round.
    sql = limit > 0 ? QStringLiteral("SELECT %1 FROM (%2 ORDER BY created_at DESC, seq DESC LIMIT "
                                     "?) ORDER BY created_at, seq")
                          .arg(QLatin1String(kColumns), sql)
                    : sql + QStringLiteral(" ORDER BY created_at, seq");
    SqlQuery q(_db.connection(), sql);
    q.bind(chatType).bind(chatId);
    if (before)
        q.bind(before->createdAt).bind(before->createdAt).bind(before->id);
    if (limit > 0)
        q.bind(limit);
    q.exec();
    QList<Message> messages;
    while (q.next())
        messages.append(readMessage(q));
    return messages;
}

std::optional<Message> MessageRepository::find(const QString& id) const {
    SqlQuery q(_db.connection(),
               QStringLiteral("SELECT %1 FROM messages WHERE id = ?").arg(QLatin1String(kColumns)));
    q.bind(id).exec();
    if (!q.next())
        return std::nullopt;
    return readMessage(q);
}

void MessageRepository::updateText(const QString& id, const QString& text) {
    SqlQuery(_db.connection(), QStringLiteral("UPDATE messages SET text = ?, edited = 1 WHERE "
                                              "id = ?"))
        .bind(text)
        .bind(id)
        .exec();
}

void MessageRepository::remove(const QString& id) {
    SqlQuery(_db.connection(), QStringLiteral("DELETE FROM messages WHERE id = ?")).bind(id).exec();
}
