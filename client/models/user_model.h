#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// A user as the service describes it. Immutable value.
struct UserModel {
    QString id;
    QString name;
    std::optional<QString> username;
    QString email;
    std::optional<QString> avatarUrl;
    std::optional<QString> status;

    // Throws std::runtime_error when a key holds the wrong JSON type.
    static UserModel fromCloudflare(const nlohmann::ordered_json& object);

    // username when present (even empty), otherwise name.
    QString displayName() const { return username ? *username : name; }

    bool operator==(const UserModel&) const = default;
};
