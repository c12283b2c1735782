#pragma once

#include "services/incoming_message.h"

#include <QString>
#include <optional>

// Whether a message that arrives calls for a desktop notification: not the user's own,
// and not one the user is reading as it comes.
class AlertPolicy {
public:
    // What the user is doing when a message arrives.
    struct Situation {
        QString myId;
        bool windowActive = false;
        // The conversation on screen, if one is.
        std::optional<QString> shownChatId;
    };

    static bool alerts(const IncomingMessage& message, const Situation& situation);
};
