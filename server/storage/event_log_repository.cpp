/*
 * Keeps numbered event logs, one per key, in a pair of tables chosen at construction: one holds
 * the last number given out for each key, the other the events. A writer takes a number from
 * nextSeq and passes it to insert, which also prunes old events at intervals. A reader checks its
 * cursor against the head through serves, then fetches what follows with after.
 */
#include "storage/event_log_repository.h"

#include "storage/sql_query.h"
#include "storage/storage_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

EventLogRepository::EventLogRepository(Database& db, Tables t) : _db(db) {
    // The statements are written once here: the names are our own constants, never input.
    const auto sql = [&t](const char* text) {
        // Only table and column names, which cannot be bound, are put into the text; values stay
        // as ? placeholders.
        return QString::fromLatin1(text)
            .replace(QLatin1String("$heads"), QLatin1String(t.heads))
            .replace(QLatin1String("$events"), QLatin1String(t.events))
            .replace(QLatin1String("$key"), QLatin1String(t.key));
    };
    _bumpSql = sql("UPDATE $heads SET last_seq = last_seq + 1 WHERE $key = ? RETURNING last_seq");
    _createHeadSql = sql("INSERT INTO $heads ($key, last_seq) VALUES (?, 0) "
                         "ON CONFLICT ($key) DO NOTHING");
    _insertSql = sql("INSERT INTO $events ($key, seq, body, created_at) VALUES (?, ?, ?, ?)");
    _pruneSql = sql("DELETE FROM $events WHERE $key = ? AND seq <= ?");
    _headSql = sql("SELECT last_seq FROM $heads WHERE $key = ?");
    _oldestSql = sql("SELECT MIN(seq) FROM $events WHERE $key = ?");
    _afterEachSql = sql("SELECT e.$key, e.seq, e.body FROM json_to_recordset(CAST(? AS json)) "
                        "AS c(k TEXT, s BIGINT) JOIN $events e ON e.$key = c.k AND e.seq > c.s "
                        "ORDER BY e.$key, e.seq LIMIT ?");
    _afterSql =
        sql("SELECT seq, body FROM $events WHERE $key = ? AND seq > ? ORDER BY seq LIMIT ?");
}

// A new key goes through both bumps: the first finds no row, the head is made at 0, and the second
// returns 1. Numbers thus start at 1, which leaves 0 free to mean no events.
qint64 EventLogRepository::nextSeq(const QString& key) {
    // The new number comes back with the bump: one round trip per event.
    const auto bump = [&]() -> std::optional<qint64> {
        SqlQuery q(_db, _bumpSql);
        q.bind(key).exec();
        if (!q.next())
            return std::nullopt;
        return q.integer(0);
    };
    if (const auto seq = bump())
        return *seq;
    // The key's first event. Another instance may be making the row at this moment: the
    // insert then does nothing and the update waits for that row.
    SqlQuery(_db, _createHeadSql).bind(key).exec();
    if (const auto seq = bump())
        return *seq;
    throw StorageError("no head row for an event log");
}

void EventLogRepository::insert(const QString& key, qint64 seq, const QByteArray& body,
                                qint64 createdAt) {
    SqlQuery(_db, _insertSql)
        .bind(key)
        .bind(seq)
        .bind(QString::fromUtf8(body))
        .bind(createdAt)
        .exec();
    _prune(key, seq);
}

void EventLogRepository::_prune(const QString& key, qint64 seq) {
    // Now and then rather than on every event: one delete clears a whole stretch.
    constexpr qint64 kEvery = 256;
    // After a prune at number n, the rows from n - kKept + 1 to n remain, and more gather until
    // the next multiple of 256. So kKept is the least a long log keeps, not its exact size.
    if (seq % kEvery != 0 || seq <= kKept)
        return;
    SqlQuery(_db, _pruneSql).bind(key).bind(seq - kKept).exec();
}

qint64 EventLogRepository::head(const QString& key) const {
    SqlQuery q(_db, _headSql);
    q.bind(key).exec();
    return q.next() ? q.integer(0) : 0;
}

qint64 EventLogRepository::oldestKept(const QString& key) const {
    SqlQuery q(_db, _oldestSql);
    q.bind(key).exec();
    return q.next() ? q.integer(0) : 0;
}

bool EventLogRepository::serves(const QString& key, qint64 seq, qint64 head) const {
    if (seq > head)
        return false; // a cursor from another log
    if (seq == head)
        return true;
    const qint64 oldest = oldestKept(key);
    // With 101 the oldest kept, cursor 100 is served since its next event is still there; cursor
    // 99 would silently miss event 100.
    return oldest != 0 && seq + 1 >= oldest;
}

EventLogRepository::Page EventLogRepository::after(const QString& key, qint64 seq,
                                                   int limit) const {
    SqlQuery q(_db, _afterSql);
    // One row beyond the limit shows whether more follow: with limit 50, a 51st row is dropped
    // again and sets more.
    q.bind(key).bind(seq).bind(limit + 1).exec();
    Page page;
    while (q.next()) {
        page.seqs.append(q.integer(0));
        page.bodies.append(q.text(1).toUtf8());
    }
    if (page.bodies.size() > limit) {
        page.bodies.removeLast();
        page.seqs.removeLast();
        page.more = true;
    }
    return page;
}

// The limit covers all keys together, in key order, so a full result may leave out later keys;
// those need asking again from their old cursors.
QList<EventLogRepository::Row> EventLogRepository::afterEach(const QHash<QString, qint64>& cursors,
                                                             int limit) const {
    QJsonArray list;
    for (auto it = cursors.constBegin(); it != cursors.constEnd(); ++it)
        list.append(
            QJsonObject{{QStringLiteral("k"), it.key()}, {QStringLiteral("s"), it.value()}});
    SqlQuery q(_db, _afterEachSql);
    // All cursors travel as one JSON value, so the statement's text is the same for any number of
    // keys and its prepared form can be reused.
    q.bind(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)))
        .bind(limit)
        .exec();
    QList<Row> rows;
    while (q.next())
        rows.append({q.text(0), q.integer(1), q.text(2).toUtf8()});
    return rows;
}
