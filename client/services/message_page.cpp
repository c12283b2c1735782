#include "services/message_page.h"

#include "services/json_text.h"

#include <algorithm>
#include <exception>

std::optional<QList<MessageModel>> readMessagePage(const QByteArray& utf8) {
    try {
        const auto parsed =
            json_text::parseObject(std::string_view(utf8.constData(), size_t(utf8.size())));
        if (!parsed)
            return std::nullopt;
        const nlohmann::ordered_json& answer = *parsed;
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
        std::stable_sort(
            messages.begin(), messages.end(),
            [](const MessageModel& a, const MessageModel& b) { return a.createdAt < b.createdAt; });
        return messages;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
