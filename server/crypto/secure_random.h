#pragma once

#include <QString>

// Ids and session tokens from the system's cryptographic random source.
namespace SecureRandom {

QString hex(int byteCount);
inline QString newId() {
    return hex(16);
}
inline QString newToken() {
    return hex(32);
}

// What is stored instead of a token: its BLAKE2b-256 digest, in hex.
QString tokenHash(const QString& token);

} // namespace SecureRandom
