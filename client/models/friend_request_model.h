#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// A friend request as the service lists it, incoming or outgoing. Immutable value.
struct FriendRequestModel {
    std::optional<QString> id;         // "id" when it is a string: the answer's path needs one
    std::optional<QString> toId;       // "to_id" when it is a string: the addressee
    std::optional<QString> fromName;   // the text form of "from_name"
    std::optional<QString> fromAvatar; // the text form of "from_avatar"

    // Throws json_fields::RecordError when `object` is no JSON object; a key of another
    // type than described reads as none.
    static FriendRequestModel fromCloudflare(const nlohmann::ordered_json& object);
    bool isIncomingFor(const QString& userId) const { return toId && *toId == userId; }
    bool operator==(const FriendRequestModel&) const = default;
};
