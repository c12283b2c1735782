/*
 * Stores, finds and deletes sessions by token hash, with at most one statement per call. No method
 * hashes anything, so callers must pass the finished hash, made the same way each time.
 */
#include "storage/session_repository.h"

#include "storage/sql_query.h"

#include <QJsonArray>
#include <QJsonDocument>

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

// An unknown hash matches no row and is not an error.
void SessionRepository::remove(const QString& tokenHash) {
    SqlQuery(_db, QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"))
        .bind(tokenHash)
        .exec();
}

QStringList SessionRepository::existing(const QStringList& tokenHashes) const {
    if (tokenHashes.isEmpty())
        return {};
    // One statement, whatever the number: the list goes in as one JSON array.
    const QByteArray list =
        QJsonDocument(QJsonArray::fromStringList(tokenHashes)).toJson(QJsonDocument::Compact);
    // Only the dialect's SQL replaces %1; the hashes stay a bound value. Without ORDER BY the
    // answer need not follow the input's order, and a hash given twice comes back once.
    SqlQuery q(_db, QStringLiteral("SELECT token_hash FROM sessions WHERE token_hash IN %1")
                        .arg(_db.dialect().textListFromJson()));
    return q.bind(QString::fromUtf8(list)).exec().firstTexts();
}
