#pragma once

#include "storage/database.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Each user's event log: the last sequence number in a row of its own, bumped in the
// transaction that stores the change, and the events under their numbers. Several
// instances over one database hand out one order this way; none keeps it in memory.
class UserEventRepository {
public:
    explicit UserEventRepository(Database& db) : _db(db) {}

    // Events kept per user; a cursor older than these is answered as too old.
    static constexpr qint64 kKept = 10000;

    // The user's next number, taken now; runs inside the caller's transaction.
    qint64 nextSeq(const QString& userId);
    void insert(const QString& userId, qint64 seq, const QByteArray& body, qint64 createdAt);
    // The last number handed out, 0 before the first event.
    qint64 head(const QString& userId) const;
    // The oldest number still kept, 0 when none is.
    qint64 oldestKept(const QString& userId) const;

    struct Page {
        QList<QByteArray> bodies; // oldest first
        bool more = false;
    };
    Page after(const QString& userId, qint64 seq, int limit) const;

private:
    void _prune(const QString& userId, qint64 seq);

    Database& _db;
};
