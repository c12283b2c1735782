#pragma once

#include "http/router.h"
#include "storage/user_repository.h"

// The signed-in user's record and profile, and the list and search of all users.
class UserRoutes {
public:
    explicit UserRoutes(UserRepository& users) : _users(users) {}

    void addTo(Router& router);

private:
    HttpResponse me(const RequestContext& ctx);
    HttpResponse updateProfile(const RequestContext& ctx);
    HttpResponse list(const RequestContext& ctx);

    User currentUser(const RequestContext& ctx) const;

    UserRepository& _users;
};
