#include "storage/session_repository.h"

#include "storage/sql_query.h"

void SessionRepository::insert(const QString& tokenHash, const QString& userId, qint64 createdAt) {
    SqlQuery(_db, QStringLiteral("INSERT INTO sessions (token_hash, user_id, "
                                 "created_at) VALUES (?, ?, ?)"))
        .bind(tokenHash)
        .bind(userId)
        .bind(createdAt)
        .exec();
}

std::optional<QString> SessionRepository::userIdFor(const QString& tokenHash) const {
    SqlQuery q(_db, QStringLiteral("SELECT user_id FROM sessions WHERE token_hash = ?"));
    q.bind(tokenHash).exec();
    if (!q.next())
        return std::nullopt;
    return q.text(0);
}

void SessionRepository::remove(const QString& tokenHash) {
    SqlQuery(_db, QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"))
        .bind(tokenHash)
        .exec();
}
