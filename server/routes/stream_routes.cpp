/*
 * Lets a client catch up on its event log and move its read markers. events() reads one page after
 * the client's cursor, or tells it that the cursor can't be served. markRead() checks access and
 * the message, then moves the marker inside a transaction and publishes the resulting event after
 * the commit.
 */
#include "routes/stream_routes.h"

#include "http/api_error.h"
#include "http/json_body.h"
#include "http/url_encoded.h"
#include "storage/transaction.h"

namespace {

// The fallback is for a missing parameter only. Text that is not a number, or a number too large
// for 64 bits, is refused with a 400 rather than replaced.
qint64 nonNegative(const UrlEncodedPairs& query, const char* key, qint64 fallback) {
    const auto value = urlEncodedValue(query, QLatin1String(key));
    if (!value)
        return fallback;
    bool ok = false;
    const qint64 number = value->toLongLong(&ok);
    if (!ok || number < 0) {
        throw ApiError::badRequest(
            QStringLiteral("Параметр «%1» должен быть целым числом не меньше нуля.")
                .arg(QLatin1String(key)));
    }
    return number;
}

} // namespace

void StreamRoutes::addTo(Router& router) {
    router.add(QStringLiteral("GET"), QStringLiteral("/api/events"), Access::SignedIn,
               [this](const RequestContext& ctx) { return events(ctx); });
    router.add(QStringLiteral("PUT"), QStringLiteral("/api/chats/:id/read"), Access::SignedIn,
               [this](const RequestContext& ctx) { return markRead(ctx); });
}

HttpResponse StreamRoutes::events(const RequestContext& ctx) {
    const UrlEncodedPairs query = parseUrlEncoded(ctx.request.rawQuery);
    // Tested separately, because nonNegative() would quietly turn a missing cursor into 0.
    if (!urlEncodedValue(query, QStringLiteral("after")))
        throw ApiError::badRequest(QStringLiteral("Не указан параметр «after»."));
    const qint64 after = nonNegative(query, "after", 0);
    // Clamped while still 64 bits wide, so the cast to int can't overflow. A limit of 0 becomes 1,
    // and 5000 becomes 1000.
    const int limit =
        int(std::clamp<qint64>(nonNegative(query, "limit", kDefaultPage), 1, kMaxPage));
    // The head, the cursor check and the page are read in one transaction, so they describe the
    // same state of the log.
    Transaction tx(_events.connection());
    const qint64 head = _log.head(ctx.userId);
    // Events after the cursor were dropped, or the cursor is from another log: the client
    // reloads what it shows instead and goes on from `seq`.
    const bool tooOld = !_log.serves(ctx.userId, after, head);
    QByteArray body = "{\"events\":[";
    bool more = false;
    if (!tooOld) {
        const UserEventRepository::Page page = _log.after(ctx.userId, after, limit);
        // The bodies are JSON texts already and are joined as they are, without parsing.
        body += page.bodies.join(',');
        more = page.more;
    }
    tx.commit();
    body += "],\"more\":";
    body += more ? "true" : "false";
    if (tooOld)
        body += ",\"too_old\":true";
    // This is the head of the log, not the position of the last event on the page; the two can
    // differ while `more` is true.
    body += ",\"seq\":" + QByteArray::number(head) + '}';
    return HttpResponse::jsonText(body);
}

HttpResponse StreamRoutes::markRead(const RequestContext& ctx) {
    const Json body = JsonBody::parseObject(ctx.request.body);
    const QString chatId = ctx.params.value(0);
    const QString chatType = JsonBody::requireString(body, "chat_type");
    const QString messageId = JsonBody::requireString(body, "message_id");
    if (chatType != QLatin1String("private") && chatType != QLatin1String("group"))
        throw ApiError::badRequest(QStringLiteral("Тип чата должен быть «private» или «group»."));
    // Comes before the message lookup, so someone outside the chat can't learn whether a message
    // id exists.
    if (!_access.mayUseChat(ctx.userId, chatType, chatId))
        throw ApiError::forbidden(QStringLiteral("Нет доступа к этому чату."));
    const auto message = _messages.find(messageId);
    const auto position = _messages.positionOf(messageId);
    // The message must belong to this very chat, or a marker could be set to a position from
    // another conversation.
    if (!message || !position || message->chatId != chatId || message->chatType != chatType)
        throw ApiError::notFound(QStringLiteral("Сообщение не найдено в этом чате."));
    UserEvents::Batch batch;
    Transaction tx(_events.connection());
    const auto unread = _reads.markRead(ctx.userId, chatType, chatId,
                                        {messageId, position->createdAt, position->seq});
    // An unread count of 0 is still a value: the marker moved and the event is due. Only nullopt
    // means that nothing moved.
    if (unread)
        _events.chatRead(batch, ctx.userId, chatType, chatId, messageId, *unread);
    tx.commit();
    // Published after the commit, so no connection hears of a marker that was not stored.
    _events.log().publish(batch);
    Json answer{{"ok", true}, {"moved", unread.has_value()}};
    if (unread)
        answer["unread_count"] = *unread;
    return HttpResponse::json(answer);
}
