#pragma once

#include "models/message_model.h"

#include <QByteArray>
#include <QList>
#include <optional>

// The messages a service's search found: one page, oldest first, and whether older matches
// remain.
struct FoundMessages {
    QList<MessageModel> messages;
    bool more = false;
};

// Reads the answer to a history read with "q" from its UTF-8 bytes. None when the service
// did not search (the answer does not name the query: it is the history, of any length)
// or the answer is malformed. Touches no UI state, so it runs on a worker thread.
std::optional<FoundMessages> readSearchAnswer(const QByteArray& utf8);
