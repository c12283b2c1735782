/*
 * Keeps at most one avatar row per user and builds the address that names it. A new picture
 * overwrites the old row, and its digest goes into the address, so a changed digest gives a
 * changed address.
 */
#include "storage/avatar_repository.h"

#include "storage/sql_query.h"

#include <QUrl>

void AvatarRepository::put(const QString& userId, const Stored& avatar) {
    SqlQuery(_db, QStringLiteral("INSERT INTO avatars (user_id, type, digest, bytes) "
                                 "VALUES (?, ?, ?, ?) ON CONFLICT (user_id) DO UPDATE SET "
                                 "type = excluded.type, digest = excluded.digest, "
                                 "bytes = excluded.bytes"))
        .bind(userId)
        .bind(QString::fromLatin1(avatar.type))
        .bind(avatar.digest)
        .bind(QVariant(avatar.bytes))
        .exec();
}

void AvatarRepository::remove(const QString& userId) {
    SqlQuery(_db, QStringLiteral("DELETE FROM avatars WHERE user_id = ?")).bind(userId).exec();
}

std::optional<AvatarRepository::Stored> AvatarRepository::find(const QString& userId) const {
    SqlQuery q(_db, QStringLiteral("SELECT type, digest, bytes FROM avatars WHERE user_id = ?"));
    q.bind(userId).exec();
    if (!q.next())
        return std::nullopt;
    // Stored holds bytes before digest while the query selects digest first, hence column 2 before
    // column 1.
    return Stored{q.text(0).toLatin1(), q.value(2).toByteArray(), q.text(1)};
}

// User a/b with digest 12 gives /api/avatars/a%2Fb?v=12, so a slash in an id cannot split the
// path.
QString AvatarRepository::path(const QString& userId, const QString& digest) {
    return QStringLiteral("/api/avatars/") + QString::fromLatin1(QUrl::toPercentEncoding(userId)) +
           QStringLiteral("?v=") + digest;
}
