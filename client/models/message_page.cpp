/*
 * Parses the bytes of one answer into a list of messages, oldest first. A page is read whole or
 * not at all: one bad element gives none for the entire page, as does an answer that is no JSON
 * object. A missing "messages" key, or one that holds no array, gives an empty list instead.
 */
#include "models/message_page.h"

#include <algorithm>
#include <exception>

std::optional<QList<MessageModel>> readMessagePage(const QByteArray& utf8) {
    try {
        const auto answer =
            nlohmann::ordered_json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
        if (answer.is_discarded() || !answer.is_object())
            return std::nullopt;
        QList<MessageModel> messages;
        const auto it = answer.find("messages");
        if (it != answer.end() && it->is_array()) {
            messages.reserve(qsizetype(it->size()));
            for (const auto& element : *it) {
                if (!element.is_object())
                    return std::nullopt;
                messages.append(MessageModel::fromCloudflare(element));
            }
        }
        // Stable, so messages with the same createdAt keep the order in which the answer lists
        // them.
        std::stable_sort(
            messages.begin(), messages.end(),
            [](const MessageModel& a, const MessageModel& b) { return a.createdAt < b.createdAt; });
        return messages;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
