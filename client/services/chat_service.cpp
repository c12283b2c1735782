#include "services/chat_service.h"

#include "utils/url_encoding.h"

#include <algorithm>
#include <stdexcept>

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString messagePath(const QString& messageId) {
    return QStringLiteral("/api/messages/") + encodePathSegment(messageId);
}

// The keys in wire order; an answer adds the quoted author's name, not the message id.
Json messageBody(const std::optional<QString>& groupId, const std::optional<QString>& privateChatId,
                 const std::optional<ReplyTo>& replyTo, const QString& text,
                 const QString& senderName) {
    Json body = Json::object();
    body["chat_id"] = utf8(privateChatId ? *privateChatId : groupId.value_or(QString()));
    body["chat_type"] = privateChatId ? "private" : "group";
    body["sender_name"] = utf8(senderName);
    body["text"] = utf8(text);
    if (replyTo) {
        body["reply_to"] = utf8(replyTo->user);
        body["reply_text"] = utf8(replyTo->text);
    }
    return body;
}

} // namespace

ChatService::ChatService(ApiClient& client) : _client(client) {}

QCoro::Task<QList<MessageModel>> ChatService::getMessages(QString chatId, QString chatType) {
    try {
        QueryItems query;
        query.append({QStringLiteral("chat_id"), chatId});
        query.append({QStringLiteral("chat_type"), chatType});
        const Json answer = co_await _client.get(QStringLiteral("/api/messages"), query);
        QList<MessageModel> messages;
        const auto it = answer.find("messages");
        if (it != answer.end() && it->is_array()) {
            messages.reserve(qsizetype(it->size()));
            for (const Json& element : *it) {
                if (!element.is_object())
                    throw std::runtime_error("a message is not an object");
                messages.append(MessageModel::fromCloudflare(element));
            }
        }
        std::stable_sort(
            messages.begin(), messages.end(),
            [](const MessageModel& a, const MessageModel& b) { return a.createdAt < b.createdAt; });
        co_return messages;
    } catch (...) {
        co_return QList<MessageModel>();
    }
}

QCoro::Task<std::optional<MessageModel>> ChatService::send(std::optional<QString> groupId,
                                                           std::optional<QString> privateChatId,
                                                           std::optional<ReplyTo> replyTo,
                                                           QString text, QString senderName) {
    const Json answer =
        co_await _client.post(QStringLiteral("/api/messages"),
                              messageBody(groupId, privateChatId, replyTo, text, senderName));
    const auto message = answer.is_object() ? answer.find("message") : answer.end();
    if (message == answer.end() || !message->is_object())
        co_return std::nullopt;
    try {
        co_return MessageModel::fromCloudflare(*message);
    } catch (...) {
        co_return std::nullopt; // the post went through; the room's event will show it
    }
}

QCoro::Task<void> ChatService::edit(QString messageId, QString text) {
    Json body = Json::object();
    body["text"] = utf8(text);
    co_await _client.put(messagePath(messageId), std::move(body));
}

QCoro::Task<void> ChatService::del(QString messageId) {
    co_await _client.del(messagePath(messageId));
}
