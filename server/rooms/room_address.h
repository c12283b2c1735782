#pragma once

#include <QString>
#include <optional>

// "/ws/chat/<room>" or "/ws/voice/<room>", the room being one non-empty path segment;
// or "/ws/user", the signed-in user's own stream (its room id is empty).
struct RoomAddress {
    enum class Kind { Chat, Voice, User };
    Kind kind;
    QString roomId;

    static std::optional<RoomAddress> fromPath(const QString& path);
};
