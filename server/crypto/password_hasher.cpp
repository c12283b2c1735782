#include "crypto/password_hasher.h"

#include <sodium.h>
#include <stdexcept>

PasswordHasher::PasswordHasher() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to initialise");
}

QString PasswordHasher::hash(const QString& password) const {
    const QByteArray bytes = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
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
