#include "models/message_model.h"

#include "models/json_fields.h"

#include <QDateTime>
#include <cstdint>

using namespace json_fields;

namespace {

// 100,000,000 days either side of 1970-01-01, in milliseconds.
constexpr std::int64_t maxAbsMillis = 8'640'000'000'000'000;

qint64 readCreatedAt(const Json& object) {
    const Json* value = find(object, "created_at");
    if (!value) {
        return QDateTime::currentMSecsSinceEpoch();
    }
    // Only JSON integers count: 1000.0 is a float on the wire and is refused.
    std::int64_t millis = 0;
    if (value->is_number_unsigned()) {
        const auto raw = value->get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(maxAbsMillis)) {
            fail("created_at", "в допустимом диапазоне");
        }
        millis = static_cast<std::int64_t>(raw);
    } else if (value->is_number_integer()) {
        millis = value->get<std::int64_t>();
    } else {
        fail("created_at", "целым числом");
    }
    if (millis > maxAbsMillis || millis < -maxAbsMillis) {
        fail("created_at", "в допустимом диапазоне");
    }
    return millis;
}

std::shared_ptr<const ReplyTo> readReplyTo(const Json& object) {
    const std::optional<QString> user = optionalString(object, "reply_to");
    if (!user || user->isEmpty()) {
        return nullptr;
    }
    // The quote shows whatever the service holds there, in its text form.
    return std::make_shared<const ReplyTo>(
        ReplyTo{*user, textForm(object, "reply_text").value_or(QString())});
}

bool readEdited(const Json& object) {
    const auto it = object.find("edited");
    // is_number() excludes booleans, so true stays false here.
    return it != object.end() && it->is_number() && it->get<double>() == 1.0;
}

} // namespace

MessageModel MessageModel::fromCloudflare(const nlohmann::ordered_json& object) {
    requireObject(object, "сообщение");
    MessageModel message;
    message.id = stringOr(object, "id");
    message.senderId = stringOr(object, "sender_id");
    message.senderName = stringOr(object, "sender_name");
    message.text = stringOr(object, "text");
    message.createdAt = readCreatedAt(object);
    message.replyTo = readReplyTo(object);
    message.edited = readEdited(object);
    return message;
}
