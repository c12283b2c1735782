#include "services/alert_policy.h"

bool AlertPolicy::alerts(const IncomingMessage& message, const Situation& situation) {
    if (message.chatId.isEmpty() || situation.myId.isEmpty())
        return false;
    // Sent from another of the user's own clients.
    if (message.senderId == situation.myId)
        return false;
    return !(situation.windowActive && situation.shownChatId == message.chatId);
}
