#pragma once

#include <QString>

// Ids and session tokens from the system's cryptographic random source.
namespace SecureRandom {

QString hex(int byteCount);
inline QString newId() {
    return hex(16);
}
// An id of the same form whose first 12 digits are the time in milliseconds: ids made one
// after another sort together, so an index on them grows at its end instead of touching a
// random page for every new row. The other 80 bits are random.
QString newTimeOrderedId(qint64 milliseconds);
inline QString newToken() {
    return hex(32);
}

// What is stored instead of a token: its BLAKE2b-256 digest, in hex.
QString tokenHash(const QString& token);

} // namespace SecureRandom
