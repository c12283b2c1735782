#pragma once

#include "http/router.h"
#include "storage/friend_repository.h"
#include "storage/user_repository.h"

// Friends and friend requests. Only the addressee answers a request.
class FriendRoutes {
public:
    FriendRoutes(UserRepository& users, FriendRepository& friends)
        : _users(users), _friends(friends) {}

    void addTo(Router& router);

private:
    HttpResponse listFriends(const RequestContext& ctx);
    HttpResponse listRequests(const RequestContext& ctx);
    HttpResponse sendRequest(const RequestContext& ctx);
    HttpResponse answerRequest(const RequestContext& ctx);
    HttpResponse removeFriend(const RequestContext& ctx);

    UserRepository& _users;
    FriendRepository& _friends;
};
