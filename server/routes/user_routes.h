#pragma once

#include "http/router.h"
#include "storage/avatar_repository.h"
#include "storage/user_repository.h"

// The signed-in user's record and profile, and the list and search of all users.
class UserRoutes {
public:
    UserRoutes(UserRepository& users, AvatarRepository& avatars)
        : _users(users), _avatars(avatars) {}

    void addTo(Router& router);

private:
    HttpResponse me(const RequestContext& ctx);
    HttpResponse updateProfile(const RequestContext& ctx);
    HttpResponse list(const RequestContext& ctx);

    User currentUser(const RequestContext& ctx) const;
    // The avatar field's new stored value: the picture of a data: address is stored on its
    // own, its address kept in the record.
    std::optional<QString> newAvatar(const User& user, const std::optional<QString>& value);

    UserRepository& _users;
    AvatarRepository& _avatars;
};
