#pragma once

#include "storage/database.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Each user's avatar picture, stored once and handed out by its own address, so that the
// lists of users carry a short address instead of the picture.
class AvatarRepository {
public:
    struct Stored {
        QByteArray type;
        QByteArray bytes;
        QString digest;
    };

    explicit AvatarRepository(Database& db) : _db(db) {}

    void put(const QString& userId, const Stored& avatar);
    void remove(const QString& userId);
    std::optional<Stored> find(const QString& userId) const;

    // The address stored in the user's record; the answers put the origin before it.
    static QString path(const QString& userId, const QString& digest);

private:
    Database& _db;
};
