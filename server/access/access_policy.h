#pragma once

#include "storage/group_repository.h"
#include "storage/user_repository.h"

#include <QString>

// Who may read, post and listen where. Private chat ids are the two user ids, sorted by
// UTF-16 code units and joined with "_"; a group's text chat id is the group id and its
// voice room the group id followed by "_voice".
class AccessPolicy {
public:
    AccessPolicy(UserRepository& users, GroupRepository& groups) : _users(users), _groups(groups) {}

    static QString privateChatId(const QString& a, const QString& b);

    bool mayUseChat(const QString& userId, const QString& chatType, const QString& chatId) const;
    // A chat room is named by its chat id alone: a group the user belongs to, or a
    // private chat of the user.
    bool mayEnterChatRoom(const QString& userId, const QString& roomId) const;
    bool mayEnterVoiceRoom(const QString& userId, const QString& roomId) const;

private:
    bool isPrivateChatOf(const QString& userId, const QString& chatId) const;

    UserRepository& _users;
    GroupRepository& _groups;
};
