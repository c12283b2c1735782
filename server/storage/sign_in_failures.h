#pragma once

#include "storage/database.h"

#include <QString>
#include <QStringList>
#include <optional>

// Failed sign-ins counted per key (an e-mail, an address, or both) within a window, kept
// in the database so that every instance over it counts the same tries.
class SignInFailureRepository {
public:
    struct Count {
        int failures = 0;
        qint64 windowStart = 0;
        qint64 lastFailure = 0;
    };

    explicit SignInFailureRepository(Database& db) : _db(db) {}

    // The count when its window, windowMs long, is still open at `now`.
    std::optional<Count> find(const QString& key, qint64 now, qint64 windowMs) const;
    // One more failure for each key, in one transaction; a key whose window has passed
    // starts a new one at `now`.
    void add(const QStringList& keys, qint64 now, qint64 windowMs);
    void remove(const QStringList& keys);
    // Drops the counts whose windows have passed.
    void prune(qint64 now, qint64 windowMs);

private:
    Database& _db;
};
