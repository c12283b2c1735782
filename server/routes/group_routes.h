#pragma once

#include "events/user_events.h"
#include "http/router.h"
#include "storage/group_repository.h"
#include "storage/user_repository.h"

// Servers ("groups" on the wire): created with a name and members, listed for members.
class GroupRoutes {
public:
    GroupRoutes(UserRepository& users, GroupRepository& groups, UserEvents& events)
        : _users(users), _groups(groups), _events(events) {}

    void addTo(Router& router);

private:
    HttpResponse list(const RequestContext& ctx);
    HttpResponse create(const RequestContext& ctx);

    UserRepository& _users;
    GroupRepository& _groups;
    UserEvents& _events;
};
