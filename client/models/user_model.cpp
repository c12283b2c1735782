/*
 * Fills a user from a JSON object; a key it reads throws on a wrong type, while a missing or null
 * one gives an empty string, none or, for the name, a default word.
 */
#include "models/user_model.h"

#include "models/json_fields.h"

using namespace json_fields;

UserModel UserModel::fromCloudflare(const nlohmann::ordered_json& object) {
    requireObject(object, "пользователь");
    UserModel user;
    user.id = stringOr(object, "id");
    user.name = stringOr(object, "name", QStringLiteral("Пользователь"));
    user.username = optionalString(object, "username");
    user.email = stringOr(object, "email");
    user.avatarUrl = optionalString(object, "avatar_url");
    user.status = optionalString(object, "status");
    return user;
}
