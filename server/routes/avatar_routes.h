#pragma once

#include "http/router.h"
#include "storage/avatar_repository.h"

// GET /api/avatars/<user id>: the user's avatar picture with its type, a validator and,
// for the address of its current version (?v=<digest>), a long cache lifetime. Public:
// picture loaders send no token.
class AvatarRoutes {
public:
    explicit AvatarRoutes(AvatarRepository& avatars) : _avatars(avatars) {}

    void addTo(Router& router);

private:
    HttpResponse serve(const RequestContext& ctx) const;

    AvatarRepository& _avatars;
};
