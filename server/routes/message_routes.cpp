/*
 * Reads, searches, posts, edits and deletes chat messages. Reading and posting pass through
 * requireChatAccess, while editing and deleting go through ownMessage, which admits only the
 * author. Each change is written together with a room log record and user events collected in one
 * batch, and the batch is published only once the write has succeeded. Edits and deletions use
 * their own transaction; posts are handed to _commits and answered later.
 */
#include "routes/message_routes.h"

#include "crypto/secure_random.h"
#include "http/api_error.h"
#include "http/json_body.h"
#include "http/pending_answer.h"
#include "http/url_encoded.h"
#include "routes/clock.h"
#include "routes/history_answer.h"
#include "routes/record_json.h"
#include "storage/transaction.h"

namespace {

// A missing parameter and an empty one are refused alike, so callers can rely on a non-empty
// value.
QString requireQuery(const UrlEncodedPairs& query, const char* key) {
    const auto value = urlEncodedValue(query, QLatin1String(key));
    if (!value || value->isEmpty()) {
        throw ApiError::badRequest(
            QStringLiteral("Не указан параметр «%1».").arg(QLatin1String(key)));
    }
    return *value;
}

// Message texts are capped so that one user cannot grow the database and every listener's
// send queue with megabyte posts.
QString checkedText(const QString& text, const char* key) {
    // The length is counted in UTF-16 units, so a character outside the basic plane, such as most
    // emoji, counts as two.
    if (text.size() > MessageRoutes::kMaxTextLength) {
        throw ApiError(413, QStringLiteral("Поле «%1» длиннее %2 символов.")
                                .arg(QLatin1String(key))
                                .arg(MessageRoutes::kMaxTextLength));
    }
    return text;
}

// A post must leave something to read.
void requireNonBlank(const QString& text) {
    if (text.trimmed().isEmpty())
        throw ApiError::badRequest(QStringLiteral("Сообщение не может быть пустым."));
}

// An edit to the empty text blanks a message (the client sends that, trimmed); only
// blanks would leave a message that looks empty but is not.
void requireEditable(const QString& text) {
    if (!text.isEmpty())
        requireNonBlank(text);
}

// Passes an absent value through unchanged and a present one back as it came, so a caller that
// supplies a value may dereference the result.
std::optional<QString> checkedShort(const std::optional<QString>& value, const char* key) {
    if (value && value->size() > MessageRoutes::kMaxNameLength) {
        throw ApiError::badRequest(QStringLiteral("Поле «%1» длиннее %2 символов.")
                                       .arg(QLatin1String(key))
                                       .arg(MessageRoutes::kMaxNameLength));
    }
    return value;
}

} // namespace

void MessageRoutes::addTo(Router& router) {
    router.add(QStringLiteral("GET"), QStringLiteral("/api/messages"), Access::SignedIn,
               [this](const RequestContext& ctx) { return list(ctx); });
    router.add(QStringLiteral("POST"), QStringLiteral("/api/messages"), Access::SignedIn,
               [this](const RequestContext& ctx) { return post(ctx); });
    router.add(QStringLiteral("PUT"), QStringLiteral("/api/messages/:id"), Access::SignedIn,
               [this](const RequestContext& ctx) { return edit(ctx); });
    router.add(QStringLiteral("DELETE"), QStringLiteral("/api/messages/:id"), Access::SignedIn,
               [this](const RequestContext& ctx) { return remove(ctx); });
}

void MessageRoutes::requireChatAccess(const QString& userId, const QString& chatType,
                                      const QString& chatId) const {
    // The type is checked before access, so an unknown type is answered as a bad request and not
    // as a lack of rights.
    if (chatType != QLatin1String("private") && chatType != QLatin1String("group")) {
        throw ApiError::badRequest(QStringLiteral("Тип чата должен быть «private» или «group»."));
    }
    if (!_access.mayUseChat(userId, chatType, chatId))
        throw ApiError::forbidden(QStringLiteral("Нет доступа к этому чату."));
}

// Returns a copy of the message named in the path, or throws: 404 when there is none, 403 when
// someone else wrote it.
Message MessageRoutes::ownMessage(const RequestContext& ctx) const {
    const auto message = _messages.find(ctx.params.value(0));
    if (!message)
        throw ApiError::notFound(QStringLiteral("Сообщение не найдено."));
    if (message->senderId != ctx.userId) {
        throw ApiError::forbidden(
            QStringLiteral("Изменять и удалять сообщение может только его автор."));
    }
    return *message;
}

HttpResponse MessageRoutes::list(const RequestContext& ctx) {
    const UrlEncodedPairs query = parseUrlEncoded(ctx.request.rawQuery);
    const QString chatId = requireQuery(query, "chat_id");
    const QString chatType = requireQuery(query, "chat_type");
    requireChatAccess(ctx.userId, chatType, chatId);
    // Paging, an extension: without these keys the whole history comes, as before.
    int limit = 0;
    // The limit stays 0 when the key is absent, which stands for no limit; an explicit 0, a
    // negative number or text is refused.
    if (const auto value = urlEncodedValue(query, QStringLiteral("limit"))) {
        bool ok = false;
        limit = value->toInt(&ok);
        if (!ok || limit <= 0) {
            throw ApiError::badRequest(
                QStringLiteral("Параметр «limit» должен быть положительным целым числом."));
        }
    }
    std::optional<QString> before;
    if (const auto value = urlEncodedValue(query, QStringLiteral("before"))) {
        const auto message = _messages.find(*value);
        // The caller's access was checked for this chat only, so a message from another chat may
        // not serve as the paging mark. It gets the same answer as one that does not exist.
        if (!message || message->chatId != chatId || message->chatType != chatType) {
            throw ApiError::notFound(
                QStringLiteral("Сообщение из параметра «before» не найдено в этом чате."));
        }
        before = message->id;
    }
    // Search, an extension too: an empty text searches for nothing, as on the screen.
    if (const auto text = urlEncodedValue(query, QStringLiteral("q")); text && !text->isEmpty())
        return searchAnswer(chatType, chatId, text->toLower(), before, limit);
    // The checks above must come first: the history is written in parts, and a refusal can no
    // longer change the status once the body has begun.
    return HistoryAnswer::response(_messages.history(chatType, chatId, before, limit));
}

HttpResponse MessageRoutes::searchAnswer(const QString& chatType, const QString& chatId,
                                         const QString& needle,
                                         const std::optional<QString>& before, int limit) const {
    if (needle.size() > kMaxTextLength)
        throw ApiError(413,
                       QStringLiteral("Параметр «q» длиннее %1 символов.").arg(kMaxTextLength));
    // No limit gives the default page size, and a larger one is cut to kMaxSearchPage without an
    // error.
    const SearchPage page =
        _messages.search(chatType, chatId, needle, before,
                         limit > 0 ? std::min(limit, kMaxSearchPage) : kSearchPage);
    // Oldest first, as every page of the history.
    QByteArray body = "{\"messages\":[";
    // The page is walked backwards to turn its order round. The comma follows each message but the
    // one at index 0: three messages are written as 2, 1, 0 with commas after 2 and 1. An empty
    // page leaves an empty array.
    for (qsizetype i = page.messages.size() - 1; i >= 0; --i) {
        body += RecordJson::messageText(page.messages[i]);
        if (i > 0)
            body += ',';
    }
    // The q sent back is the lower-cased text that was searched for, not the text as typed.
    body +=
        "],\"q\":" + dumpJson(toJson(needle)) + ",\"more\":" + (page.more ? "true" : "false") + '}';
    return HttpResponse::jsonText(body);
}

// Checks the message, then leaves the writing to _commits and returns an answer that is settled
// later. The callbacks outlive this call, so what they share is held by shared pointers and the
// message is copied.
HttpResponse MessageRoutes::post(const RequestContext& ctx) {
    const Json body = JsonBody::parseObject(ctx.request.body);
    Message m;
    m.chatId = JsonBody::requireString(body, "chat_id");
    m.chatType = JsonBody::requireString(body, "chat_type");
    m.text = checkedText(JsonBody::requireString(body, "text"), "text");
    m.senderName = *checkedShort(JsonBody::requireString(body, "sender_name"), "sender_name");
    m.replyTo = checkedShort(JsonBody::optionalString(body, "reply_to"), "reply_to");
    if (const auto quote = JsonBody::optionalString(body, "reply_text"))
        m.replyText = checkedText(*quote, "reply_text");
    // Must come before the write is queued, as nothing in the callbacks checks access again.
    requireChatAccess(ctx.userId, m.chatType, m.chatId);
    requireNonBlank(m.text);
    // The author is the signed-in user, whatever the body says; ownMessage later relies on this
    // id.
    m.senderId = ctx.userId;
    m.createdAt = nowMs();
    // The id is made from the same time that is stored as createdAt, so the two agree.
    m.id = SecureRandom::newTimeOrderedId(m.createdAt);
    auto answer = std::make_shared<PendingAnswer>();
    // Written once, shared by the events and the answer.
    const auto record = std::make_shared<const QByteArray>(RecordJson::messageText(m));
    const auto batch = std::make_shared<UserEvents::Batch>();
    // The first callback makes the writes and fills the batch; the second gets the outcome. The
    // first may run more than once, so it must do nothing that a repeat would double, such as
    // publishing.
    _commits.add(
        [this, m, record, batch] {
            *batch = {}; // a batch tried again starts empty
            _messages.insert(m);
            // The record is already JSON text, so it is joined into the event as it is instead of
            // being parsed and written again.
            _roomLog.record(*batch, m.chatId,
                            "{\"type\":\"new_message\",\"message\":" + *record + '}', m.createdAt);
            _events.messagePosted(*batch, m, *record);
        },
        [this, m, answer, record, batch](std::exception_ptr error) {
            // On failure the batch is dropped unpublished, and the waiting request receives the
            // error.
            if (error) {
                answer->fail(std::move(error));
                return;
            }
            _events.log().publish(*batch);
            answer->settle(HttpResponse::jsonText("{\"message\":" + *record + '}', 201));
        });
    return HttpResponse::awaiting(std::move(answer));
}

HttpResponse MessageRoutes::edit(const RequestContext& ctx) {
    const Json body = JsonBody::parseObject(ctx.request.body);
    const QString text = checkedText(JsonBody::requireString(body, "text"), "text");
    Message m = ownMessage(ctx);
    // Runs after the ownership check, so someone who is not the author gets the 403 first, even
    // for a blank text.
    requireEditable(text);
    // The local copy is changed as well, since the event and the answer are built from it and the
    // message is not read again.
    m.text = text;
    m.edited = true;
    UserEvents::Batch batch;
    Transaction tx(_events.connection());
    _messages.updateText(m.id, text);
    // The room log and the user events add to the same batch inside the same transaction, so both
    // are stored or neither is.
    _roomLog.record(
        batch, m.chatId,
        dumpJson(
            Json{{"type", "msg_edited"}, {"message_id", toJson(m.id)}, {"text", toJson(text)}}),
        nowMs());
    _events.messageEdited(batch, m);
    tx.commit();
    _events.log().publish(batch);
    return HttpResponse::json({{"message", RecordJson::message(m)}});
}

HttpResponse MessageRoutes::remove(const RequestContext& ctx) {
    const Message m = ownMessage(ctx);
    // The position has to be read before the removal, while the message can still be found; the
    // deletion event needs it.
    const auto position = _messages.positionOf(m.id);
    UserEvents::Batch batch;
    Transaction tx(_events.connection());
    _messages.remove(m.id);
    _roomLog.record(batch, m.chatId,
                    dumpJson(Json{{"type", "msg_deleted"}, {"message_id", toJson(m.id)}}), nowMs());
    // Without a position the user event is left out, but the message is still removed and the room
    // log still records it.
    if (position)
        _events.messageDeleted(batch, m, *position);
    tx.commit();
    _events.log().publish(batch);
    return HttpResponse::json({{"ok", true}});
}
