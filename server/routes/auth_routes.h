#pragma once

#include "access/authenticator.h"
#include "access/sign_in_limiter.h"
#include "crypto/password_hasher.h"
#include "http/router.h"
#include "storage/session_repository.h"
#include "storage/user_repository.h"

#include <QObject>

// POST /api/auth/register and /api/auth/login: both answer {"token", "user"}. POST
// /api/auth/logout (an extension) ends the caller's session. Passwords are
// hashed and checked on the hasher's pool; the answer follows once that is done.
class AuthRoutes {
public:
    AuthRoutes(UserRepository& users, SessionRepository& sessions, Authenticator& auth,
               PasswordHasher& hasher, SignInLimiter& limiter)
        : _users(users), _sessions(sessions), _auth(auth), _hasher(hasher), _limiter(limiter) {}

    void addTo(Router& router);

private:
    HttpResponse registerUser(const RequestContext& ctx);
    HttpResponse login(const RequestContext& ctx);
    HttpResponse logout(const RequestContext& ctx);
    HttpResponse sessionAnswer(const User& user, int status);

    UserRepository& _users;
    SessionRepository& _sessions;
    Authenticator& _auth;
    PasswordHasher& _hasher;
    SignInLimiter& _limiter;
    QObject _context; // the hashing results come back to the event loop through it
};
