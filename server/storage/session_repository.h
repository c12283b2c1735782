#pragma once

#include "storage/database.h"

#include <QString>
#include <QStringList>
#include <optional>

// Sessions are kept by the hash of their token only.
class SessionRepository {
public:
    explicit SessionRepository(Database& db) : _db(db) {}

    void insert(const QString& tokenHash, const QString& userId, qint64 createdAt);
    std::optional<QString> userIdFor(const QString& tokenHash) const;
    void remove(const QString& tokenHash);
    // Those of the given sessions that still exist.
    QStringList existing(const QStringList& tokenHashes) const;

private:
    Database& _db;
};
