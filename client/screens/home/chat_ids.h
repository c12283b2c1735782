#pragma once

#include <QString>

// The chat id of the private conversation between two users: the two ids sorted by
// UTF-16 code units and joined with "_", the same whichever of them forms it.
QString privateChatId(const QString& userA, const QString& userB);

// The room of a server's voice channel.
QString voiceChannelId(const QString& groupId);
