#pragma once

#include "models/message_model.h"

#include <QByteArray>
#include <QList>
#include <optional>

// Reads a history answer ({"messages": [...]}) from its UTF-8 bytes into records, oldest
// first (equal times keep the answer's order). Touches no UI state, so it runs on a worker
// thread. A missing or non-array "messages" gives no messages; none when the bytes are not
// a JSON object or any element is not a readable message object.
std::optional<QList<MessageModel>> readMessagePage(const QByteArray& utf8);
