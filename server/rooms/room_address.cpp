/*
 * Splits a request path at its slashes and returns an address only when every part matches,
 * otherwise nothing.
 */
#include "rooms/room_address.h"

#include <QStringList>

std::optional<RoomAddress> RoomAddress::fromPath(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'));
    if (path == QLatin1String("/ws/user"))
        return RoomAddress{Kind::User, QString()};
    // The leading slash gives an empty first part; "/ws/chat/a/" has five parts and fails.
    if (parts.size() != 4 || !parts[0].isEmpty() || parts[1] != QLatin1String("ws") ||
        parts[3].isEmpty()) {
        return std::nullopt;
    }
    if (parts[2] == QLatin1String("chat"))
        return RoomAddress{Kind::Chat, parts[3]};
    if (parts[2] == QLatin1String("voice"))
        return RoomAddress{Kind::Voice, parts[3]};
    return std::nullopt;
}
