/*
 * Decides from ids alone, with lookups in the user and group repositories, who may use a chat or
 * room. Private chats go through one check that takes the id apart and rebuilds it; groups come
 * down to membership.
 */
#include "access/access_policy.h"

QString AccessPolicy::privateChatId(const QString& a, const QString& b) {
    // Either argument order gives the same id: "b7" and "a3" make "a3_b7" both ways.
    return a < b ? a + QLatin1Char('_') + b : b + QLatin1Char('_') + a;
}

bool AccessPolicy::isPrivateChatOf(const QString& userId, const QString& chatId) const {
    const QStringList parts = chatId.split(QLatin1Char('_'));
    // An id with a second underscore splits into three parts and is refused.
    if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty())
        return false;
    if (privateChatId(parts[0], parts[1]) != chatId)
        return false; // not in sorted order: no client forms it
    if (parts[0] != userId && parts[1] != userId)
        return false;
    // The database is asked last, once the text has passed every check. For "a3_a3" the other user
    // is the caller.
    const QString& other = parts[0] == userId ? parts[1] : parts[0];
    return _users.exists(other);
}

bool AccessPolicy::mayUseChat(const QString& userId, const QString& chatType,
                              const QString& chatId) const {
    if (chatType == QLatin1String("private"))
        return isPrivateChatOf(userId, chatId);
    if (chatType == QLatin1String("group"))
        return _groups.isMember(chatId, userId);
    return false;
}

bool AccessPolicy::mayEnterChatRoom(const QString& userId, const QString& roomId) const {
    return _groups.isMember(roomId, userId) || isPrivateChatOf(userId, roomId);
}

bool AccessPolicy::mayEnterVoiceRoom(const QString& userId, const QString& roomId) const {
    static const QLatin1String suffix("_voice");
    if (!roomId.endsWith(suffix))
        return false;
    return _groups.isMember(roomId.chopped(suffix.size()), userId);
}
