/*
 * Reads a group from a JSON object; only a value that is no object throws.
 */
#include "models/group_model.h"

#include "models/json_fields.h"

using namespace json_fields;

GroupModel GroupModel::fromCloudflare(const nlohmann::ordered_json& object) {
    requireObject(object, "сервер");
    return {textForm(object, "id"), textForm(object, "name")};
}
