/*
 * Turns one JSON object into a friend request, taking the ids only from strings but the name and
 * avatar from a value of any type, so an odd key costs that field and not the record.
 */
#include "models/friend_request_model.h"

#include "models/json_fields.h"

using namespace json_fields;

namespace {

std::optional<QString> stringOnly(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}

} // namespace

FriendRequestModel FriendRequestModel::fromCloudflare(const nlohmann::ordered_json& object) {
    requireObject(object, "заявка");
    return {stringOnly(object, "id"), stringOnly(object, "to_id"), textForm(object, "from_name"),
            textForm(object, "from_avatar")};
}
