#pragma once

#include "storage/database.h"
#include "storage/records.h"

#include <QList>
#include <optional>

class UserRepository {
public:
    explicit UserRepository(Database& db) : _db(db) {}

    // The e-mail key is the trimmed, case-folded address; it is unique.
    static QString emailKey(const QString& email);

    void insert(const User& user, const QString& passwordHash);
    void update(const User& user); // profile fields only
    std::optional<User> find(const QString& id) const;
    bool exists(const QString& id) const;
    bool emailTaken(const QString& email) const;
    // The nicknames of everyone but the given user.
    QStringList nicknamesExcept(const QString& userId) const;
    // The user and the stored password hash for an e-mail.
    std::optional<std::pair<User, QString>> findCredentials(const QString& email) const;
    QList<User> all() const;

private:
    Database& _db;
};
