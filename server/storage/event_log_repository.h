#pragma once

#include "storage/database.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// One kind of event log, kept per key (a user, a chat room): the key's last sequence
// number in a row of its own, bumped in the transaction that stores the change, and the
// events under their numbers. Several instances over one database hand out one order this
// way, and none keeps it in memory: a transaction that takes a number holds the head row
// until it commits, so numbers commit in their order.
class EventLogRepository {
public:
    // The log's two tables and the column that names the key in both.
    struct Tables {
        const char* heads;
        const char* events;
        const char* key;
    };

    EventLogRepository(Database& db, Tables tables);

    // Events kept per key; a cursor older than these is answered as too old.
    static constexpr qint64 kKept = 10000;

    // The key's next number, taken now; runs inside the caller's transaction.
    qint64 nextSeq(const QString& key);
    void insert(const QString& key, qint64 seq, const QByteArray& body, qint64 createdAt);
    // The last number handed out, 0 before the first event.
    qint64 head(const QString& key) const;
    // The oldest number still kept, 0 when none is.
    qint64 oldestKept(const QString& key) const;
    // Whether the events after `seq` can be served from what is kept.
    bool serves(const QString& key, qint64 seq, qint64 head) const;

    struct Page {
        QList<qint64> seqs;
        QList<QByteArray> bodies; // oldest first, one for each number
        bool more = false;
    };
    Page after(const QString& key, qint64 seq, int limit) const;

    struct Row {
        QString key;
        qint64 seq;
        QByteArray body;
    };
    // The events after each key's cursor in one read, each key's oldest first, at most
    // `limit` in all. PostgreSQL only.
    QList<Row> afterEach(const QHash<QString, qint64>& cursors, int limit) const;

private:
    void _prune(const QString& key, qint64 seq);

    Database& _db;
    QString _bumpSql, _createHeadSql, _insertSql, _pruneSql, _headSql, _oldestSql, _afterSql,
        _afterEachSql;
};

// The user stream's log ("/ws/user", "/api/events").
class UserEventRepository : public EventLogRepository {
public:
    explicit UserEventRepository(Database& db)
        : EventLogRepository(db, {"user_event_heads", "user_events", "user_id"}) {}
};

// Each chat room's log: what its connections are sent, under the room's own numbers.
class RoomEventRepository : public EventLogRepository {
public:
    explicit RoomEventRepository(Database& db)
        : EventLogRepository(db, {"room_event_heads", "room_events", "room_id"}) {}
};
