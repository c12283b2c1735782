#pragma once

#include <QFuture>
#include <QString>
#include <QThreadPool>

// Argon2id through libsodium's self-describing hash strings. Hashing takes a large part of
// a second of CPU, so it runs on a pool of its own and never on the event loop.
class PasswordHasher {
public:
    explicit PasswordHasher(int threads = 2);
    ~PasswordHasher();

    QString hash(const QString& password) const;
    bool verify(const QString& storedHash, const QString& password) const;

    QFuture<QString> hashLater(const QString& password);
    // An empty stored hash (no such account) is checked against a dummy hash, so that an
    // unknown e-mail costs as much time as a known one; it never matches.
    QFuture<bool> verifyLater(const QString& storedHash, const QString& password);

private:
    QString dummyHash() const;

    QThreadPool _pool;
};
