/*
 * Hashes and checks passwords with libsodium, either on the calling thread or, through the Later
 * methods, on a thread pool owned by the object. The pooled tasks run the plain methods on this
 * same object, so it has to outlive them.
 */
#include "crypto/password_hasher.h"

#include "crypto/secure_random.h"

#include <QtConcurrent/QtConcurrentRun>
#include <mutex>
#include <sodium.h>
#include <stdexcept>

PasswordHasher::PasswordHasher(int threads) {
    // sodium_init() answers 1 when the library is already set up, so only a negative result is a
    // failure and further hashers can be built.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to initialise");
    _pool.setMaxThreadCount(threads);
}

PasswordHasher::~PasswordHasher() {
    // Queued tasks hold `this`, so they must finish before the members go.
    _pool.waitForDone();
}

QString PasswordHasher::hash(const QString& password) const {
    const QByteArray bytes = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // The result is a terminated string that carries its own salt and cost settings, so verify()
    // needs nothing else stored.
    if (crypto_pwhash_str(out, bytes.constData(), quint64(bytes.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("out of memory while hashing a password");
    }
    return QString::fromLatin1(out);
}

bool PasswordHasher::verify(const QString& storedHash, const QString& password) const {
    const QByteArray hashBytes = storedHash.toLatin1();
    const QByteArray bytes = password.toUtf8();
    return crypto_pwhash_str_verify(hashBytes.constData(), bytes.constData(),
                                    quint64(bytes.size())) == 0;
}

QString PasswordHasher::dummyHash() const {
    // Made on first need, on a worker, with the same parameters as every real hash.
    static std::once_flag once;
    static QString dummy;
    // Workers arriving together wait for the first to finish. If hash() throws, the flag stays
    // unset and the next call tries again.
    std::call_once(once, [this] { dummy = hash(SecureRandom::hex(32)); });
    return dummy;
}

QFuture<QString> PasswordHasher::hashLater(const QString& password) {
    return QtConcurrent::run(&_pool, [this, password] { return hash(password); });
}

QFuture<bool> PasswordHasher::verifyLater(const QString& storedHash, const QString& password) {
    // Captures copies, as the caller's strings may be gone when a worker gets to the task.
    return QtConcurrent::run(&_pool, [this, storedHash, password] {
        if (storedHash.isEmpty()) {
            verify(dummyHash(), password);
            return false;
        }
        return verify(storedHash, password);
    });
}
