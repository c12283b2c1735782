/*
 * Takes per-user sequence numbers from a counter row and stores, trims and pages the events filed
 * under them. A number comes from nextSeq() and goes to insert(), which also prunes at intervals.
 * Readers move forward with after() and can hold their cursor against head() and oldestKept().
 */
#include "storage/user_event_repository.h"

#include "storage/sql_query.h"

qint64 UserEventRepository::nextSeq(const QString& userId) {
    SqlQuery bump(_db, QStringLiteral("UPDATE user_event_heads SET last_seq = last_seq + 1 "
                                      "WHERE user_id = ?"));
    bump.bind(userId).exec();
    if (bump.rowsAffected() == 0) {
        // The user's first event. Another instance may be making the row at this moment:
        // the insert then does nothing and the update waits for that row.
        SqlQuery(_db, QStringLiteral("INSERT INTO user_event_heads (user_id, last_seq) "
                                     "VALUES (?, 0) ON CONFLICT (user_id) DO NOTHING"))
            .bind(userId)
            .exec();
        bump.exec();
    }
    // Run inside a transaction, the update keeps other writers off the row, so this reads back the
    // number just taken and not a later one.
    return head(userId);
}

void UserEventRepository::insert(const QString& userId, qint64 seq, const QByteArray& body,
                                 qint64 createdAt) {
    SqlQuery(_db, QStringLiteral("INSERT INTO user_events (user_id, seq, body, created_at) "
                                 "VALUES (?, ?, ?, ?)"))
        .bind(userId)
        .bind(seq)
        .bind(QString::fromUtf8(body))
        .bind(createdAt)
        .exec();
    _prune(userId, seq);
}

void UserEventRepository::_prune(const QString& userId, qint64 seq) {
    // Now and then rather than on every event: one delete clears a whole stretch.
    constexpr qint64 kEvery = 256;
    // The first prune comes at 10240, the first multiple of 256 above 10000, and deletes 1 to 240.
    // Up to 255 surplus events then gather before the next.
    if (seq % kEvery != 0 || seq <= kKept)
        return;
    SqlQuery(_db, QStringLiteral("DELETE FROM user_events WHERE user_id = ? AND seq <= ?"))
        .bind(userId)
        .bind(seq - kKept)
        .exec();
}

qint64 UserEventRepository::head(const QString& userId) const {
    SqlQuery q(_db, QStringLiteral("SELECT last_seq FROM user_event_heads WHERE user_id = ?"));
    q.bind(userId).exec();
    return q.next() ? q.integer(0) : 0;
}

qint64 UserEventRepository::oldestKept(const QString& userId) const {
    SqlQuery q(_db, QStringLiteral("SELECT MIN(seq) FROM user_events WHERE user_id = ?"));
    q.bind(userId).exec();
    // MIN without matching rows still yields one row, holding NULL, so an empty log does not take
    // the fallback.
    return q.next() ? q.integer(0) : 0;
}

UserEventRepository::Page UserEventRepository::after(const QString& userId, qint64 seq,
                                                     int limit) const {
    SqlQuery q(_db, QStringLiteral("SELECT body FROM user_events WHERE user_id = ? AND seq > ? "
                                   "ORDER BY seq LIMIT ?"));
    // One row beyond the page tells whether more follow: with a limit of 50, a 51st row is dropped
    // and sets more.
    q.bind(userId).bind(seq).bind(limit + 1).exec();
    Page page;
    while (q.next())
        page.bodies.append(q.text(0).toUtf8());
    if (page.bodies.size() > limit) {
        page.bodies.removeLast();
        page.more = true;
    }
    return page;
}
