/*
 * Keeps friendships and pending requests in two tables and reads them joined with the users they
 * concern. A friendship is one row for an unordered pair, so lookups, removals and inserts of a
 * pair put its ids in order first, while a request keeps its direction. Answering a request ties
 * the two tables together: it clears the requests between the two users and may add the
 * friendship, in one transaction.
 */
#include "storage/friend_repository.h"

#include "storage/transaction.h"
#include "storage/user_columns.h"

namespace {

// Puts the smaller id first, so a pair has the same row whichever way round it is given: ("u2",
// "u1") and ("u1", "u2") both give low "u1" and high "u2".
std::pair<QString, QString> ordered(const QString& a, const QString& b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

// Reads columns 0 to 3 by position: a SELECT that uses it must begin with id, from_id, to_id,
// created_at in that order.
FriendRequest readRequest(const SqlQuery& q) {
    return {q.text(0), q.text(1), q.text(2), q.integer(3)};
}

} // namespace

// The user may be on either side of the row, so the CASE joins the side that is not theirs. That
// is why the id is bound three times, once for the CASE and twice for the WHERE. Friendships with
// equal times fall back to insertion order.
QList<User> FriendRepository::friendsOf(const QString& userId) const {
    SqlQuery q(_db, QStringLiteral("SELECT %1 FROM friendships f JOIN users ON users.id = "
                                   "CASE WHEN f.user_low = ? THEN f.user_high ELSE f.user_low END "
                                   "WHERE f.user_low = ? OR f.user_high = ? "
                                   "ORDER BY f.created_at, %2")
                        .arg(QLatin1String(kUserColumns),
                             _db.dialect().insertionOrder(QStringLiteral("f"))));
    q.bind(userId).bind(userId).bind(userId).exec();
    QList<User> users;
    while (q.next())
        users.append(readUser(q));
    return users;
}

bool FriendRepository::areFriends(const QString& a, const QString& b) const {
    const auto [low, high] = ordered(a, b);
    SqlQuery q(_db, QStringLiteral("SELECT 1 FROM friendships WHERE user_low = ? "
                                   "AND user_high = ?"));
    q.bind(low).bind(high).exec();
    return q.next();
}

bool FriendRepository::removeFriendship(const QString& a, const QString& b) {
    const auto [low, high] = ordered(a, b);
    SqlQuery q(_db, QStringLiteral("DELETE FROM friendships WHERE user_low = ? AND user_high = ?"));
    q.bind(low).bind(high).exec();
    // False when the two were not friends, so a caller can tell a removal from a no-op.
    return q.rowsAffected() > 0;
}

void FriendRepository::insertRequest(const FriendRequest& r) {
    SqlQuery(_db, QStringLiteral("INSERT INTO friend_requests (id, from_id, to_id, "
                                 "created_at) VALUES (?, ?, ?, ?)"))
        .bind(r.id)
        .bind(r.fromId)
        .bind(r.toId)
        .bind(r.createdAt)
        .exec();
}

std::optional<FriendRequest> FriendRepository::findRequest(const QString& id) const {
    SqlQuery q(_db, QStringLiteral("SELECT id, from_id, to_id, created_at FROM "
                                   "friend_requests WHERE id = ?"));
    q.bind(id).exec();
    if (!q.next())
        return std::nullopt;
    return readRequest(q);
}

// Looks in one direction only: a request from B to A is not found when asked for A to B.
std::optional<FriendRequest> FriendRepository::findRequestBetween(const QString& fromId,
                                                                  const QString& toId) const {
    SqlQuery q(_db, QStringLiteral("SELECT id, from_id, to_id, created_at FROM "
                                   "friend_requests WHERE from_id = ? AND to_id = ?"));
    q.bind(fromId).bind(toId).exec();
    if (!q.next())
        return std::nullopt;
    return readRequest(q);
}

QList<FriendRequestView> FriendRepository::requestsOf(const QString& userId) const {
    const QString fromColumns = QString::fromLatin1(kUserColumns);
    // The users table is joined twice, so the recipient's columns are the same list with the table
    // name swapped for the second join's alias.
    const QString toColumns =
        QString(fromColumns).replace(QLatin1String("users."), QLatin1String("recipient."));
    SqlQuery q(_db,
               QStringLiteral("SELECT r.id, r.from_id, r.to_id, r.created_at, %1, %2 "
                              "FROM friend_requests r "
                              "JOIN users ON users.id = r.from_id "
                              "JOIN users recipient ON recipient.id = r.to_id "
                              "WHERE r.from_id = ? OR r.to_id = ? "
                              "ORDER BY r.created_at, %3")
                   .arg(fromColumns, toColumns, _db.dialect().insertionOrder(QStringLiteral("r"))));
    q.bind(userId).bind(userId).exec();
    QList<FriendRequestView> views;
    while (q.next()) {
        // The request takes columns 0 to 3, the sender starts at 4 and the recipient right after
        // the sender's columns; the SELECT must keep this order.
        views.append({readRequest(q), readUser(q, 4), readUser(q, 4 + kUserColumnCount)});
    }
    return views;
}

void FriendRepository::answerRequest(const FriendRequest& r, bool accept, qint64 now) {
    QSqlDatabase db = _db.connection();
    Transaction tx(db);
    // Clears both directions: when each user had asked the other, one answer settles both
    // requests.
    SqlQuery(db, QStringLiteral("DELETE FROM friend_requests WHERE (from_id = ? AND to_id = ?) "
                                "OR (from_id = ? AND to_id = ?)"))
        .bind(r.fromId)
        .bind(r.toId)
        .bind(r.toId)
        .bind(r.fromId)
        .exec();
    if (accept) {
        const auto [low, high] = ordered(r.fromId, r.toId);
        // If the pair are friends already, the row and its first created_at stay as they are.
        SqlQuery(db, QStringLiteral("INSERT INTO friendships (user_low, user_high, created_at) "
                                    "VALUES (?, ?, ?) ON CONFLICT DO NOTHING"))
            .bind(low)
            .bind(high)
            .bind(now)
            .exec();
    }
    tx.commit();
}
