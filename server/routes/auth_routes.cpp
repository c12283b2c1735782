/*
 * Creates accounts, opens and closes sessions, and limits failed sign-ins. Registration and login
 * run in two phases: the handler checks the body and gives the password to the hasher, then a
 * continuation bound to _context finishes the work and calls sessionAnswer. That shared last step
 * stores the session and builds the answer, so a session exists only after the user was inserted
 * or the password matched. Refusals in both phases are thrown as ApiError.
 */
#include "routes/auth_routes.h"

#include "crypto/secure_random.h"
#include "http/api_error.h"
#include "http/json_body.h"
#include "routes/clock.h"
#include "routes/nickname_claim.h"
#include "routes/profile_rules.h"
#include "routes/record_json.h"

void AuthRoutes::addTo(Router& router) {
    router.add(QStringLiteral("POST"), QStringLiteral("/api/auth/register"), Access::Public,
               [this](const RequestContext& ctx) { return registerUser(ctx); });
    router.add(QStringLiteral("POST"), QStringLiteral("/api/auth/login"), Access::Public,
               [this](const RequestContext& ctx) { return login(ctx); });
    router.add(QStringLiteral("POST"), QStringLiteral("/api/auth/logout"), Access::SignedIn,
               [this](const RequestContext& ctx) { return logout(ctx); });
}

HttpResponse AuthRoutes::logout(const RequestContext& ctx) {
    _auth.signOut(Authenticator::tokenHashOf(ctx.request.authorization));
    return HttpResponse::json({{"ok", true}});
}

// Only the hash of the token is stored, so the plain token can be handed out in this answer alone.
// Logout finds the session the same way, by hashing the token the caller presents.
HttpResponse AuthRoutes::sessionAnswer(const User& user, int status) {
    const QString token = SecureRandom::newToken();
    _sessions.insert(SecureRandom::tokenHash(token), user.id, nowMs());
    return HttpResponse::json({{"token", toJson(token)}, {"user", RecordJson::user(user)}}, status);
}

HttpResponse AuthRoutes::registerUser(const RequestContext& ctx) {
    const Json body = JsonBody::parseObject(ctx.request.body);
    User user;
    user.name = ProfileRules::name(JsonBody::requireString(body, "name"));
    user.email = ProfileRules::email(JsonBody::requireString(body, "email"));
    const QString password = ProfileRules::password(JsonBody::requireString(body, "password"));
    user.username = ProfileRules::username(JsonBody::optionalString(body, "username"));
    // This check runs twice, before the slow hashing to refuse early and again just before the
    // insert, since other requests are served in between.
    const auto refuseTaken = [this](const User& u) {
        if (_users.emailTaken(u.email)) {
            throw ApiError::conflict(
                QStringLiteral("Пользователь с таким email уже зарегистрирован."));
        }
        NicknameClaim::refuseLookAlike(_users, u.username, u.id);
    };
    refuseTaken(user);
    // The continuation runs after this handler has returned, so it holds copies of the user and
    // the check, not references to locals.
    return HttpResponse::deferred(
        _hasher.hashLater(password).then(&_context, [this, user, refuseTaken](QString hash) {
            // Someone may have taken the address while the hash was being made.
            refuseTaken(user);
            // The captured user is const inside the lambda, so the id and the creation time are
            // set on a copy.
            User created = user;
            created.id = SecureRandom::newId();
            created.createdAt = nowMs();
            _users.insert(created, hash);
            return sessionAnswer(created, 201);
        }));
}

HttpResponse AuthRoutes::login(const RequestContext& ctx) {
    const Json body = JsonBody::parseObject(ctx.request.body);
    const QString email = JsonBody::requireString(body, "email");
    const QString password = JsonBody::requireString(body, "password");
    const QString emailKey = UserRepository::emailKey(email);
    const QString address = ctx.request.peer;
    if (const qint64 wait = _limiter.waitMs(emailKey, address); wait > 0) {
        // Rounds up so the user is never told to wait 0 seconds: 1 ms gives 1, 1001 ms gives 2. At
        // 60000 ms the text still names 60 seconds, while 60001 ms gives 61 and the general
        // wording.
        const qint64 seconds = (wait + 999) / 1000;
        throw ApiError(429, seconds <= 60 ? QStringLiteral("Слишком много неудачных попыток входа. "
                                                           "Попробуйте через %1 с.")
                                                .arg(seconds)
                                          : QStringLiteral("Слишком много неудачных попыток входа. "
                                                           "Попробуйте позже."));
    }
    const auto credentials = _users.findCredentials(email);
    // An unknown email goes through the verifier with an empty hash and ends in the same 401 as a
    // wrong password. The verifier must report false for that hash, because the success branch
    // dereferences credentials.
    const QString storedHash = credentials ? credentials->second : QString();
    return HttpResponse::deferred(
        _hasher.verifyLater(storedHash, password)
            .then(&_context, [this, emailKey, address, credentials, email](bool ok) {
                if (!ok) {
                    _limiter.failed(emailKey, address);
                    throw ApiError::unauthorized(QStringLiteral("Неверный email или пароль."));
                }
                _limiter.succeeded(emailKey, address);
                return sessionAnswer(credentials->first, 200);
            }));
}
