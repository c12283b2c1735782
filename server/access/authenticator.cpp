#include "access/authenticator.h"

#include "crypto/secure_random.h"

std::optional<QString> Authenticator::userFor(const QByteArray& header) const {
    const QByteArray value = header.trimmed();
    static const QByteArray scheme("bearer ");
    if (value.size() <= scheme.size() || value.left(scheme.size()).toLower() != scheme)
        return std::nullopt;
    const QByteArray token = value.mid(scheme.size()).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return _sessions.userIdFor(SecureRandom::tokenHash(QString::fromLatin1(token)));
}
