#include "routes/auth_routes.h"

#include "crypto/secure_random.h"
#include "http/api_error.h"
#include "http/json_body.h"
#include "routes/clock.h"
#include "routes/profile_rules.h"
#include "routes/record_json.h"

void AuthRoutes::addTo(Router& router) {
    router.add(QStringLiteral("POST"), QStringLiteral("/api/auth/register"), Access::Public,
               [this](const RequestContext& ctx) { return registerUser(ctx); });
    router.add(QStringLiteral("POST"), QStringLiteral("/api/auth/login"), Access::Public,
               [this](const RequestContext& ctx) { return login(ctx); });
}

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
    if (_users.emailTaken(user.email)) {
        throw ApiError::conflict(QStringLiteral("Пользователь с таким email уже зарегистрирован."));
    }
    user.id = SecureRandom::newId();
    user.createdAt = nowMs();
    _users.insert(user, _hasher.hash(password));
    return sessionAnswer(user, 201);
}

HttpResponse AuthRoutes::login(const RequestContext& ctx) {
    const Json body = JsonBody::parseObject(ctx.request.body);
    const QString email = JsonBody::requireString(body, "email");
    const QString password = JsonBody::requireString(body, "password");
    const auto credentials = _users.findCredentials(email);
    if (!credentials || !_hasher.verify(credentials->second, password))
        throw ApiError::unauthorized(QStringLiteral("Неверный email или пароль."));
    return sessionAnswer(credentials->first, 200);
}
