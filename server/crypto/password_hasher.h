#pragma once

#include <QString>

// Argon2id through libsodium's self-describing hash strings.
class PasswordHasher {
public:
    PasswordHasher();

    QString hash(const QString& password) const;
    bool verify(const QString& storedHash, const QString& password) const;
};
