#pragma once

#include "crypto/password_hasher.h"
#include "http/router.h"
#include "storage/session_repository.h"
#include "storage/user_repository.h"

// POST /api/auth/register and /api/auth/login: both answer {"token", "user"}.
class AuthRoutes {
public:
    AuthRoutes(UserRepository& users, SessionRepository& sessions, const PasswordHasher& hasher)
        : _users(users), _sessions(sessions), _hasher(hasher) {}

    void addTo(Router& router);

private:
    HttpResponse registerUser(const RequestContext& ctx);
    HttpResponse login(const RequestContext& ctx);
    HttpResponse sessionAnswer(const User& user, int status);

    UserRepository& _users;
    SessionRepository& _sessions;
    const PasswordHasher& _hasher;
};
