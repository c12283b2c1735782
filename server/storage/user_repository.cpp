/*
 * Stores User records in the users table and reads them back through bound statements. Reads that
 * return users list kUserColumns first, so readUser() finds each value by position. Inserts and
 * e-mail lookups both go through emailKey(), so differently typed forms of an address meet in one
 * key.
 */
#include "storage/user_repository.h"

#include "storage/user_columns.h"

namespace {

// Both places are filled in one pass, so a %1 inside the tail survives for a later arg(), as all()
// needs.
QString select(const char* tail) {
    return QStringLiteral("SELECT %1 FROM users %2")
        .arg(QLatin1String(kUserColumns), QLatin1String(tail));
}

} // namespace

QString UserRepository::emailKey(const QString& email) {
    return email.trimmed().toCaseFolded();
}

void UserRepository::insert(const User& user, const QString& passwordHash) {
    SqlQuery(_db, QStringLiteral("INSERT INTO users (id, name, username, email, email_key, "
                                 "password_hash, avatar_url, status, created_at) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"))
        .bind(user.id)
        .bind(user.name)
        .bind(user.username)
        .bind(user.email)
        .bind(emailKey(user.email))
        .bind(passwordHash)
        .bind(user.avatarUrl)
        .bind(user.status)
        .bind(user.createdAt)
        .exec();
}

// The e-mail, its key, the password hash and the creation time stay as they were.
void UserRepository::update(const User& user) {
    SqlQuery(_db, QStringLiteral("UPDATE users SET name = ?, username = ?, "
                                 "avatar_url = ?, status = ? WHERE id = ?"))
        .bind(user.name)
        .bind(user.username)
        .bind(user.avatarUrl)
        .bind(user.status)
        .bind(user.id)
        .exec();
}

std::optional<User> UserRepository::find(const QString& id) const {
    SqlQuery q(_db, select("WHERE id = ?"));
    q.bind(id).exec();
    if (!q.next())
        return std::nullopt;
    return readUser(q);
}

bool UserRepository::exists(const QString& id) const {
    SqlQuery q(_db, QStringLiteral("SELECT 1 FROM users WHERE id = ?"));
    q.bind(id).exec();
    return q.next();
}

bool UserRepository::emailTaken(const QString& email) const {
    SqlQuery q(_db, QStringLiteral("SELECT 1 FROM users WHERE email_key = ?"));
    q.bind(emailKey(email)).exec();
    return q.next();
}

QStringList UserRepository::nicknamesExcept(const QString& userId) const {
    // IS DISTINCT FROM treats NULL as an ordinary value: a NULL id leaves nobody out, where <>
    // would match no row at all.
    SqlQuery q(_db, QStringLiteral("SELECT username FROM users WHERE username IS NOT NULL "
                                   "AND id IS DISTINCT FROM ?"));
    return q.bind(userId).exec().firstTexts();
}

std::optional<std::pair<User, QString>>
UserRepository::findCredentials(const QString& email) const {
    SqlQuery q(_db, QStringLiteral("SELECT %1, password_hash FROM users WHERE email_key = ?")
                        .arg(QLatin1String(kUserColumns)));
    q.bind(emailKey(email)).exec();
    if (!q.next())
        return std::nullopt;
    // The hash is selected right after the seven user columns, which puts it at index 7.
    return std::make_pair(readUser(q), q.text(kUserColumnCount));
}

QList<User> UserRepository::all() const {
    // The dialect's expression orders users whose created_at is equal; the time alone would leave
    // their order open.
    SqlQuery q(_db, select("ORDER BY created_at, %1")
                        .arg(_db.dialect().insertionOrder(QStringLiteral("users"))));
    q.exec();
    QList<User> users;
    while (q.next())
        users.append(readUser(q));
    return users;
}
