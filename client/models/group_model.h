#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// A server ("group") as the service lists it. Immutable value.
struct GroupModel {
    std::optional<QString> id;   // the text form of "id"; none when missing or null
    std::optional<QString> name; // the text form of "name"; none when missing or null

    // Throws json_fields::RecordError when `object` is no JSON object; any key may hold
    // any type.
    static GroupModel fromCloudflare(const nlohmann::ordered_json& object);
    bool operator==(const GroupModel&) const = default;
};
