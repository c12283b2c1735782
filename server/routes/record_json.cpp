/*
 * Builds the JSON that clients receive from the stored records. Users, friend requests and groups
 * go through a Json value tree. Messages have two writers that must agree: message() builds a
 * tree, while appendMessage() writes text straight into a buffer, and messageText() feeds it from
 * a Message. The origin is the only shared state, and it has to be set before avatars are written.
 */
#include "routes/record_json.h"

#include "http/json_writer.h"

namespace RecordJson {

namespace {

// The key stays in the object with a null value, so clients can rely on it being there. The reply
// fields of a message work differently: they are left out when unset.
Json optional(const std::optional<QString>& value) {
    return value ? toJson(*value) : Json(nullptr);
}

// A function-local static is constructed on first use, so it doesn't depend on the initialization
// order of other files. Until setOrigin() runs it is empty, and stored avatars would go out as
// bare paths.
QString& origin() {
    static QString value;
    return value;
}

// A stored avatar is kept as a path of this service; clients get the whole address.
Json avatar(const std::optional<QString>& value) {
    if (value && value->startsWith(QLatin1Char('/')))
        return toJson(origin() + *value);
    return optional(value);
}

} // namespace

void setOrigin(const QString& value) {
    origin() = value;
}

Json user(const User& u) {
    return Json{{"id", toJson(u.id)},
                {"name", toJson(u.name)},
                {"username", optional(u.username)},
                {"email", toJson(u.email)},
                {"avatar_url", avatar(u.avatarUrl)},
                {"status", optional(u.status)},
                {"created_at", u.createdAt}};
}

Json publicUser(const User& u) {
    // Starts from the private record and takes the e-mail out, so a field added to user() becomes
    // public as well unless it is erased here.
    Json object = user(u);
    object.erase("email");
    return object;
}

Json users(const QList<User>& list, const QString& viewerId) {
    Json array = Json::array();
    for (const User& u : list)
        array.push_back(u.id == viewerId ? user(u) : publicUser(u));
    return array;
}

Json friendRequest(const FriendRequestView& v) {
    return Json{{"id", toJson(v.request.id)},
                {"from_id", toJson(v.request.fromId)},
                {"to_id", toJson(v.request.toId)},
                {"from_name", toJson(v.from.displayName())},
                {"from_avatar", avatar(v.from.avatarUrl)},
                {"to_name", toJson(v.to.displayName())},
                {"to_avatar", avatar(v.to.avatarUrl)},
                {"created_at", v.request.createdAt}};
}

Json group(const Group& g) {
    Json members = Json::array();
    for (const QString& id : g.memberIds)
        members.push_back(toJson(id));
    return Json{{"id", toJson(g.id)},
                {"name", toJson(g.name)},
                {"owner_id", toJson(g.ownerId)},
                {"members", members},
                {"created_at", g.createdAt}};
}

Json message(const Message& m) {
    Json object{{"id", toJson(m.id)},
                {"chat_id", toJson(m.chatId)},
                {"chat_type", toJson(m.chatType)},
                {"sender_id", toJson(m.senderId)},
                {"sender_name", toJson(m.senderName)},
                {"text", toJson(m.text)},
                {"created_at", m.createdAt},
                {"edited", m.edited ? 1 : 0}};
    // The key is present whenever the optional is set, even to an empty string.
    if (m.replyTo)
        object["reply_to"] = toJson(*m.replyTo);
    if (m.replyText)
        object["reply_text"] = toJson(*m.replyText);
    return object;
}

// A field added to message() or renamed there has to be changed here too, or the two forms drift
// apart.
void appendMessage(QByteArray& out, const MessageRowView& m) {
    using namespace JsonWriter;
    // Each field brings its own leading comma, which is why "id", the first one, is written by
    // hand without it.
    const auto field = [&out](std::string_view key, std::string_view value) {
        out.append(',');
        appendKey(out, key);
        appendString(out, value);
    };
    out.append('{');
    appendKey(out, "id");
    appendString(out, m.id);
    field("chat_id", m.chatId);
    field("chat_type", m.chatType);
    field("sender_id", m.senderId);
    field("sender_name", m.senderName);
    field("text", m.text);
    out.append(',');
    appendKey(out, "created_at");
    appendInteger(out, m.createdAt);
    out.append(',');
    appendKey(out, "edited");
    out.append(m.edited ? '1' : '0');
    if (m.replyTo)
        field("reply_to", *m.replyTo);
    if (m.replyText)
        field("reply_text", *m.replyText);
    out.append('}');
}

QByteArray messageText(const Message& m) {
    // These arrays own the UTF-8 that the row's views point into, so they must live until
    // appendMessage() returns. A view of a temporary toUtf8() result would dangle.
    const QByteArray id = m.id.toUtf8(), chatId = m.chatId.toUtf8(), chatType = m.chatType.toUtf8(),
                     senderId = m.senderId.toUtf8(), senderName = m.senderName.toUtf8(),
                     text = m.text.toUtf8();
    // The empty fallback only gives the array a value; whether the key is written is decided below
    // by the optional itself.
    const QByteArray replyTo = m.replyTo.value_or(QString()).toUtf8();
    const QByteArray replyText = m.replyText.value_or(QString()).toUtf8();
    const auto view = [](const QByteArray& utf8) {
        return std::string_view(utf8.constData(), size_t(utf8.size()));
    };
    // Filled by position. The first six members are all views, so swapping two would still compile
    // and put values under the wrong keys.
    MessageRowView row{view(id),   view(chatId), view(chatType), view(senderId), view(senderName),
                       view(text), m.createdAt,  m.edited,       std::nullopt,   std::nullopt};
    if (m.replyTo)
        row.replyTo = view(replyTo);
    if (m.replyText)
        row.replyText = view(replyText);
    QByteArray out;
    // A starting size to avoid repeated growth, not a limit: escapes or long names just make the
    // array grow.
    out.reserve(160 + text.size() + replyText.size());
    appendMessage(out, row);
    return out;
}

} // namespace RecordJson
