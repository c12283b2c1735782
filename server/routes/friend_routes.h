#pragma once

#include "events/user_events.h"
#include "http/router.h"
#include "storage/friend_repository.h"
#include "storage/user_repository.h"

// Friends and friend requests. Only the addressee answers a request. Both ends learn of
// each change on their own stream.
class FriendRoutes {
public:
    FriendRoutes(UserRepository& users, FriendRepository& friends, UserEvents& events)
        : _users(users), _friends(friends), _events(events) {}

    void addTo(Router& router);

private:
    HttpResponse listFriends(const RequestContext& ctx);
    HttpResponse listRequests(const RequestContext& ctx);
    HttpResponse sendRequest(const RequestContext& ctx);
    HttpResponse answerRequest(const RequestContext& ctx);
    HttpResponse removeFriend(const RequestContext& ctx);

    UserRepository& _users;
    FriendRepository& _friends;
    UserEvents& _events;
};
