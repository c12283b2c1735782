/*
 * Reduces a bearer header to a token hash, then looks that hash up in the cache and, failing that,
 * in the session repository. The hash is the key throughout, so signOut takes what tokenHashOf
 * returns.
 */
#include "access/authenticator.h"

#include "crypto/secure_random.h"

QString Authenticator::tokenHashOf(const QByteArray& header) {
    const QByteArray value = header.trimmed();
    static const QByteArray scheme("bearer ");
    if (value.size() <= scheme.size() || value.left(scheme.size()).toLower() != scheme)
        return {};
    const QByteArray token = value.mid(scheme.size()).trimmed();
    if (token.isEmpty())
        return {};
    return SecureRandom::tokenHash(QString::fromLatin1(token));
}

std::optional<QString> Authenticator::userFor(const QByteArray& header) const {
    const QString hash = tokenHashOf(header);
    if (hash.isEmpty())
        return std::nullopt;
    const qint64 now = _clock.elapsed();
    const auto cached = _cache.constFind(hash);
    // A hit does not renew readAt: with a life of 5000, an entry read at 1000 is believed up to
    // 6000, however often it is used.
    if (cached != _cache.cend() && (_cacheLifeMs < 0 || now - cached->readAt <= _cacheLifeMs))
        return cached->userId;
    const auto userId = _sessions.userIdFor(hash);
    if (userId) {
        // A full cache is emptied whole; sessions still alive come back with their next lookup.
        if (_cache.size() >= kCacheSize)
            _cache.clear();
        _cache.insert(hash, {*userId, now});
    } else {
        _cache.remove(hash); // ended elsewhere
    }
    return userId;
}

void Authenticator::signOut(const QString& tokenHash) {
    _cache.remove(tokenHash);
    _sessions.remove(tokenHash);
    if (_signedOut)
        _signedOut(tokenHash);
}
