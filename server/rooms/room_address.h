#pragma once

#include <QString>
#include <optional>

// "/ws/chat/<room>" or "/ws/voice/<room>", the room being one non-empty path segment.
struct RoomAddress {
    enum class Kind { Chat, Voice };
    Kind kind;
    QString roomId;

    static std::optional<RoomAddress> fromPath(const QString& path);
};
