/*
 * Reads, searches and changes a conversation's messages over REST. Both kinds of read fetch the
 * raw body first and then parse it on a worker thread, so the caller's coroutine is suspended
 * rather than its thread blocked. Failed requests are turned into plain results for reads, while
 * writes let the exception through. The whole-history read is simply a page read with no limits
 * set.
 */
#include "services/chat_service.h"

#include "platform/memory_release.h"
#include "services/message_page.h"
#include "utils/url_encoding.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <stdexcept>

namespace {

// An answer this large leaves megabytes of freed parse buffers behind.
constexpr qsizetype kLargeAnswerBytes = 1024 * 1024;

std::string utf8(const QString& text) {
    return text.toStdString();
}

// The id is encoded as a single path segment, so a slash or question mark in it cannot change
// which resource is addressed.
QString messagePath(const QString& messageId) {
    return QStringLiteral("/api/messages/") + encodePathSegment(messageId);
}

// The keys in wire order; an answer adds the quoted author's name, not the message id.
Json messageBody(const std::optional<QString>& groupId, const std::optional<QString>& privateChatId,
                 const std::optional<ReplyTo>& replyTo, const QString& text,
                 const QString& senderName) {
    Json body = Json::object();
    // The private id wins when both are given, and the type below follows the same test, so id and
    // type agree. With neither, the chat id is empty and the type is "group".
    body["chat_id"] = utf8(privateChatId ? *privateChatId : groupId.value_or(QString()));
    body["chat_type"] = privateChatId ? "private" : "group";
    body["sender_name"] = utf8(senderName);
    body["text"] = utf8(text);
    // Both reply keys are left out entirely when nothing is quoted, rather than sent empty.
    if (replyTo) {
        body["reply_to"] = utf8(replyTo->user);
        body["reply_text"] = utf8(replyTo->text);
    }
    return body;
}

} // namespace

ChatService::ChatService(ApiClient& client) : _client(client) {}

QCoro::Task<QList<MessageModel>> ChatService::getMessages(QString chatId, QString chatType) {
    // Neither limit nor before is set, so the request carries only the chat's id and type.
    const HistoryQuery whole;
    std::optional<QList<MessageModel>> messages =
        co_await getPage(std::move(chatId), std::move(chatType), whole);
    // A failed read and an empty conversation look the same from here on; callers that must tell
    // them apart use getPage.
    co_return messages ? std::move(*messages) : QList<MessageModel>();
}

QCoro::Task<ChatService::Search> ChatService::search(QString chatId, QString chatType,
                                                     QString query, std::optional<QString> before,
                                                     int limit) {
    QueryItems items;
    items.append({QStringLiteral("chat_id"), chatId});
    items.append({QStringLiteral("chat_type"), chatType});
    items.append({QStringLiteral("q"), query});
    items.append({QStringLiteral("limit"), QString::number(limit)});
    if (before)
        items.append({QStringLiteral("before"), *before});
    QByteArray body;
    try {
        body = co_await _client.getBody(QStringLiteral("/api/messages"), items);
    } catch (...) {
        // A default Search carries the outcome Failed, so a request that threw is not mistaken for
        // a search without hits.
        co_return Search{};
    }
    // The body is moved into the task, which is mutable so that it can drop the buffer itself once
    // parsing is done.
    QFuture<Search> read = QtConcurrent::run([body = std::move(body)]() mutable {
        std::optional<FoundMessages> found = readSearchAnswer(body);
        // A service that does not search sent a history, perhaps a long one.
        const bool large = body.size() > kLargeAnswerBytes;
        // The size is taken before this line because the buffer is emptied here, and it is emptied
        // before the release so that its memory can be given back too.
        body = QByteArray();
        if (large)
            platform::releaseFreeMemory();
        if (!found)
            return Search{Search::Outcome::NotSearched, {}};
        return Search{Search::Outcome::Found, std::move(*found)};
    });
    co_return co_await read;
}

QCoro::Task<std::optional<QList<MessageModel>>>
ChatService::getPage(QString chatId, QString chatType, HistoryQuery query) {
    QueryItems items;
    items.append({QStringLiteral("chat_id"), chatId});
    items.append({QStringLiteral("chat_type"), chatType});
    // An unset key is not sent at all, so a query without paging keys asks for everything.
    if (query.limit)
        items.append({QStringLiteral("limit"), QString::number(*query.limit)});
    if (query.before)
        items.append({QStringLiteral("before"), *query.before});
    QByteArray body;
    try {
        body = co_await _client.getBody(QStringLiteral("/api/messages"), items);
    } catch (...) {
        // Nothing, as opposed to an empty list, tells the caller that the read failed.
        co_return std::nullopt;
    }
    // Parsing a long history takes a while: never on the UI thread.
    QFuture<std::optional<QList<MessageModel>>> read =
        QtConcurrent::run([body = std::move(body)]() mutable {
            std::optional<QList<MessageModel>> page = readMessagePage(body);
            // The threshold is exclusive: a body of exactly 1048576 bytes does not trigger the
            // release, one byte more does.
            const bool large = body.size() > kLargeAnswerBytes;
            body = QByteArray();
            if (large)
                platform::releaseFreeMemory();
            return page;
        });
    co_return co_await read;
}

QCoro::Task<std::optional<MessageModel>> ChatService::send(std::optional<QString> groupId,
                                                           std::optional<QString> privateChatId,
                                                           std::optional<ReplyTo> replyTo,
                                                           QString text, QString senderName) {
    // The post stands outside the try below, so its failure reaches the caller; only an unreadable
    // stored message is swallowed.
    const Json answer =
        co_await _client.post(QStringLiteral("/api/messages"),
                              messageBody(groupId, privateChatId, replyTo, text, senderName));
    // An answer that is not an object is mapped to end(), so the next check covers it together
    // with a missing key.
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
    // Nothing is caught here, so the caller can rely on the edit having been accepted once this
    // returns normally.
    co_await _client.put(messagePath(messageId), std::move(body));
}

QCoro::Task<void> ChatService::del(QString messageId) {
    co_await _client.del(messagePath(messageId));
}
