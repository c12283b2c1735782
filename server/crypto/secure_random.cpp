/*
 * Draws random bytes from libsodium for ids and tokens, and digests tokens for storage; all
 * results are lower-case hex text.
 */
#include "crypto/secure_random.h"

#include <QByteArray>
#include <sodium.h>

namespace SecureRandom {

// Two digits come out per byte, so hex(16) is 32 characters long.
QString hex(int byteCount) {
    [[maybe_unused]] static const bool ready = sodium_init() >= 0;
    QByteArray bytes(byteCount, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return QString::fromLatin1(bytes.toHex());
}

QString newTimeOrderedId(qint64 milliseconds) {
    // Keeps the low 48 bits, padded with zeros to 12 digits so that text order follows time order.
    // With the 20 digits of hex(10) the id has 32, as many as newId() gives.
    return QStringLiteral("%1").arg(quint64(milliseconds) & 0xffffffffffffULL, 12, 16,
                                    QLatin1Char('0')) +
           hex(10);
}

QString tokenHash(const QString& token) {
    const QByteArray input = token.toUtf8();
    QByteArray digest(crypto_generichash_BYTES, Qt::Uninitialized);
    // No key or salt goes in, so the same token always gives the same digest and can be looked up
    // by it.
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), size_t(digest.size()),
                       reinterpret_cast<const unsigned char*>(input.constData()),
                       quint64(input.size()), nullptr, 0);
    return QString::fromLatin1(digest.toHex());
}

} // namespace SecureRandom
