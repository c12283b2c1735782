/*
 * Keeps one row per key with its failure count, the start of its window and the last failure.
 * Reading, counting and pruning share one boundary: a window is open while its start is later than
 * now - windowMs, so callers should pass the same windowMs to all three.
 */
#include "storage/sign_in_failures.h"

#include "storage/sql_query.h"
#include "storage/transaction.h"

std::optional<SignInFailureRepository::Count>
SignInFailureRepository::find(const QString& key, qint64 now, qint64 windowMs) const {
    SqlQuery q(_db, QStringLiteral("SELECT failures, window_start, last_failure FROM "
                                   "sign_in_failures WHERE counter = ? AND window_start > ?"));
    q.bind(key).bind(now - windowMs).exec();
    if (!q.next())
        return std::nullopt;
    return Count{int(q.integer(0)), q.integer(1), q.integer(2)};
}

// With windowMs 600, a key first counted at 1,000 and failing again at 1,500 becomes 2 and keeps
// its start, as 1,000 > 900. At 1,600 the start equals the boundary, so the count returns to 1 and
// the window starts at 1,600. Both CASE expressions read the row as it was before the update.
void SignInFailureRepository::add(const QStringList& keys, qint64 now, qint64 windowMs) {
    Transaction tx(_db.connection());
    for (const QString& key : keys) {
        // One statement, so that instances counting the same key at once both count.
        SqlQuery(_db, QStringLiteral(
                          "INSERT INTO sign_in_failures (counter, failures, window_start, "
                          "last_failure) VALUES (?, 1, ?, ?) ON CONFLICT (counter) DO UPDATE SET "
                          "failures = CASE WHEN sign_in_failures.window_start <= ? THEN 1 "
                          "ELSE sign_in_failures.failures + 1 END, "
                          "window_start = CASE WHEN sign_in_failures.window_start <= ? "
                          "THEN excluded.window_start ELSE sign_in_failures.window_start END, "
                          "last_failure = excluded.last_failure"))
            .bind(key)
            .bind(now)
            .bind(now)
            .bind(now - windowMs)
            .bind(now - windowMs)
            .exec();
    }
    tx.commit();
}

void SignInFailureRepository::remove(const QStringList& keys) {
    Transaction tx(_db.connection());
    for (const QString& key : keys)
        SqlQuery(_db, QStringLiteral("DELETE FROM sign_in_failures WHERE counter = ?"))
            .bind(key)
            .exec();
    tx.commit();
}

// Expired rows are already invisible to find, so pruning frees space without changing an answer.
void SignInFailureRepository::prune(qint64 now, qint64 windowMs) {
    SqlQuery(_db, QStringLiteral("DELETE FROM sign_in_failures WHERE window_start <= ?"))
        .bind(now - windowMs)
        .exec();
}
