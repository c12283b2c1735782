/*
 * Answers requests for the user's own record, for changes to it and for the list of users. An
 * update is gathered from a form or a JSON body, applied field by field to a copy of the record,
 * and saved once at the end. The rules for each field live in ProfileRules and NicknameClaim, and
 * RecordJson decides what each viewer gets to see.
 */
#include "routes/user_routes.h"

#include "http/api_error.h"
#include "http/json_body.h"
#include "http/url_encoded.h"
#include "routes/avatar_image.h"
#include "routes/nickname_claim.h"
#include "routes/profile_rules.h"
#include "routes/record_json.h"

namespace {

const QStringList kProfileKeys{QStringLiteral("name"), QStringLiteral("username"),
                               QStringLiteral("status"), QStringLiteral("avatar_url")};

// The avatar arrives form-encoded, the other fields as JSON: both become one object.
Json profileFields(const HttpRequest& request) {
    // A prefix test, because a charset parameter may follow the type.
    if (request.contentType.toLower().startsWith("application/x-www-form-urlencoded")) {
        // Only the profile's own keys are taken: an ordered object finds keys by a linear
        // search, so a form of a hundred thousand pairs must never become one.
        Json object = Json::object();
        for (const auto& [key, value] : parseUrlEncoded(request.body)) {
            // When a key is repeated, the first value wins.
            if (kProfileKeys.contains(key) && !object.contains(key.toStdString()))
                object[key.toStdString()] = value.toStdString();
        }
        return object;
    }
    return JsonBody::parseObject(request.body);
}

bool matches(const User& user, const QString& query) {
    const auto has = [&](const QString& text) { return text.contains(query, Qt::CaseInsensitive); };
    // Never the e-mail: a search must not tell whether an address has an account.
    return has(user.name) || (user.username && has(*user.username));
}

} // namespace

void UserRoutes::addTo(Router& router) {
    router.add(QStringLiteral("GET"), QStringLiteral("/api/users/me"), Access::SignedIn,
               [this](const RequestContext& ctx) { return me(ctx); });
    router.add(QStringLiteral("PUT"), QStringLiteral("/api/users/profile"), Access::SignedIn,
               [this](const RequestContext& ctx) { return updateProfile(ctx); });
    router.add(QStringLiteral("GET"), QStringLiteral("/api/users"), Access::SignedIn,
               [this](const RequestContext& ctx) { return list(ctx); });
}

User UserRoutes::currentUser(const RequestContext& ctx) const {
    auto user = _users.find(ctx.userId);
    // A request can be signed in with an id that no longer has a record; it gets a 401 so that the
    // client signs in again.
    if (!user)
        throw ApiError::unauthorized(QStringLiteral("Пользователь не найден. Войдите снова."));
    return *user;
}

HttpResponse UserRoutes::me(const RequestContext& ctx) {
    return HttpResponse::json({{"user", RecordJson::user(currentUser(ctx))}});
}

HttpResponse UserRoutes::updateProfile(const RequestContext& ctx) {
    const Json fields = profileFields(ctx.request);
    // Changes go to this copy, so a field refused further down leaves the stored record as it was.
    User user = currentUser(ctx);
    bool changed = false;
    if (fields.contains("name")) {
        user.name = ProfileRules::name(JsonBody::requireString(fields, "name"));
        changed = true;
    }
    if (fields.contains("username")) {
        user.username = ProfileRules::username(JsonBody::optionalString(fields, "username"));
        // Runs on the trimmed nickname that is going to be stored. Passing the user's own id lets
        // them send their current nickname again.
        NicknameClaim::refuseLookAlike(_users, user.username, user.id);
        changed = true;
    }
    if (fields.contains("status")) {
        user.status = ProfileRules::status(JsonBody::optionalString(fields, "status"));
        changed = true;
    }
    // Handled last because newAvatar() writes to the avatar store at once: a bad name, nickname or
    // status has thrown by then, and the picture is untouched.
    if (fields.contains("avatar_url")) {
        user.avatarUrl = newAvatar(user, JsonBody::optionalString(fields, "avatar_url"));
        changed = true;
    }
    // Counts the fields that were sent, not those that differ, so sending the same name again is
    // accepted.
    if (!changed) {
        throw ApiError::badRequest(QStringLiteral(
            "Нет полей для изменения: ожидаются name, username, status или avatar_url."));
    }
    _users.update(user);
    return HttpResponse::json({{"user", RecordJson::user(user)}});
}

std::optional<QString> UserRoutes::newAvatar(const User& user,
                                             const std::optional<QString>& value) {
    const std::optional<QString> given = ProfileRules::avatarUrl(value);
    if (!given) {
        // An empty or missing value clears the avatar: the stored picture goes along with the
        // address.
        _avatars.remove(user.id);
        return std::nullopt;
    }
    // The address this service handed out for the current picture changes nothing.
    if (user.avatarUrl && user.avatarUrl->startsWith(QLatin1Char('/')) &&
        RecordJson::user(user).value("avatar_url", std::string()) == given->toStdString())
        return user.avatarUrl;
    if (!given->startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        throw ApiError::badRequest(
            QStringLiteral("Аватар загружается картинкой: адреса других серверов не принимаются."));
    }
    const AvatarImage image = AvatarImage::fromDataUrl(*given);
    _avatars.put(user.id, {image.type, image.bytes, image.digest});
    // The record keeps only a path, built from the user's id and the digest of the image;
    // RecordJson puts the origin before it.
    return AvatarRepository::path(user.id, image.digest);
}

HttpResponse UserRoutes::list(const RequestContext& ctx) {
    const auto query = urlEncodedValue(parseUrlEncoded(ctx.request.rawQuery), QStringLiteral("q"));
    QList<User> users = _users.all();
    const QString needle = query ? query->trimmed() : QString();
    // A missing or blank query leaves the list whole, so it returns all users.
    if (!needle.isEmpty())
        users.removeIf([&](const User& u) { return !matches(u, needle); });
    // The viewer's id is passed on so that their own entry keeps its e-mail while the others lose
    // it.
    return HttpResponse::json({{"users", RecordJson::users(users, ctx.userId)}});
}
