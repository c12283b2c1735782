/*
 * Builds the JSON events that tell users of changes to their chats, friendships and groups, and
 * hands each to the log once per recipient. The public methods work out who is concerned, fill a
 * shared Batch through the caller's reference and leave publishing it to the caller. Where an
 * event carries an unread count, the read-state repository is updated first and its result goes
 * into that member's copy. addChatStates is the reading side: it adds the same counts to a
 * listing, with the log number they belong with.
 */
#include "events/user_events.h"

#include "routes/clock.h"

namespace {

Json chatEvent(const char* type, const Message& m) {
    return Json{{"type", type}, {"chat_id", toJson(m.chatId)}, {"chat_type", toJson(m.chatType)}};
}

} // namespace

// A private chat's members come from its ID alone: "17_42" gives "17" and "42", with no lookup.
// This relies on user IDs holding no underscore, since another one would yield extra recipients.
QStringList UserEvents::_membersOf(const QString& chatType, const QString& chatId) const {
    if (chatType == QLatin1String("group"))
        return _groups.membersOf(chatId);
    // A private chat is named by its two members (access was checked before).
    return chatId.split(QLatin1Char('_'));
}

void UserEvents::_record(Batch& batch, const QString& userId, const Json& event) {
    _log.record(batch, userId, dumpJson(event), nowMs());
}

void UserEvents::messagePosted(Batch& batch, const Message& m, const QByteArray& record) {
    const qint64 now = nowMs();
    // The part shared by all members is written once as text, and the ready-made record is spliced
    // in without being parsed. It stops right after "unread":, so the loop only appends a number
    // and a brace, such as 3}. The record must therefore be a complete JSON value.
    const QByteArray head = "{\"type\":\"new_message\",\"chat_id\":" + dumpJson(toJson(m.chatId)) +
                            ",\"chat_type\":" + dumpJson(toJson(m.chatType)) +
                            ",\"message\":" + record + ",\"unread\":";
    for (const QString& member : _membersOf(m.chatType, m.chatId)) {
        // Runs once for each member, because the count returned is that member's own. The last
        // argument is false only for the sender.
        const int unread =
            _reads.notePosted(member, m.chatType, m.chatId, m.createdAt, member != m.senderId);
        _log.record(batch, member, head + QByteArray::number(unread) + '}', now);
    }
}

void UserEvents::messageEdited(Batch& batch, const Message& m) {
    Json event = chatEvent("msg_edited", m);
    event["message_id"] = toJson(m.id);
    event["text"] = toJson(m.text);
    for (const QString& member : _membersOf(m.chatType, m.chatId))
        _record(batch, member, event);
}

void UserEvents::messageDeleted(Batch& batch, const Message& m, const HistoryPosition& at) {
    const ChatReadRepository::Position position{m.id, at.createdAt, at.seq};
    for (const QString& member : _membersOf(m.chatType, m.chatId)) {
        // Built anew for each member, unlike the edit event, because the unread count after the
        // deletion differs between them.
        Json event = chatEvent("msg_deleted", m);
        event["message_id"] = toJson(m.id);
        event["unread"] = _reads.noteDeleted(member, m.chatType, m.chatId, position, m.senderId);
        _record(batch, member, event);
    }
}

void UserEvents::chatRead(Batch& batch, const QString& userId, const QString& chatType,
                          const QString& chatId, const QString& messageId, int unread) {
    _record(batch, userId,
            Json{{"type", "read"},
                 {"chat_id", toJson(chatId)},
                 {"chat_type", toJson(chatType)},
                 {"message_id", toJson(messageId)},
                 {"unread", unread}});
}

void UserEvents::friendRequest(Batch& batch, const FriendRequest& r, const char* state) {
    const Json event{{"type", "friend_request"},
                     {"request_id", toJson(r.id)},
                     {"from_id", toJson(r.fromId)},
                     {"to_id", toJson(r.toId)},
                     {"state", state}};
    _record(batch, r.toId, event);
    // Compares the text, not the pointers, so the state need not be the same literal.
    if (QLatin1String(state) != QLatin1String("sent"))
        _record(batch, r.fromId, event);
}

void UserEvents::friendRemoved(Batch& batch, const QString& a, const QString& b) {
    // Each side is told the other's ID: a's stream names b, and b's names a.
    _record(batch, a, Json{{"type", "friend_removed"}, {"user_id", toJson(b)}});
    _record(batch, b, Json{{"type", "friend_removed"}, {"user_id", toJson(a)}});
}

void UserEvents::groupAdded(Batch& batch, const Group& g) {
    const Json event{{"type", "group_added"}, {"group_id", toJson(g.id)}};
    for (const QString& member : g.memberIds)
        _record(batch, member, event);
}

void UserEvents::addChatStates(Json& answer, const char* listKey, const QString& userId,
                               const QString& chatType,
                               const std::function<QString(const Json&)>& chatIdOf) const {
    // The number first: counts read after it are at least as new, and any event that
    // changes them later carries a higher number and its own absolute count.
    answer["seq"] = _log.head(userId);
    const auto states = _reads.statesOf(userId, chatType);
    for (Json& record : answer[listKey]) {
        // A chat without a stored state still gets an unread_count of 0, but no last_message_at,
        // so readers of the answer must accept that field being absent.
        const auto state = states.constFind(chatIdOf(record));
        record["unread_count"] = state == states.constEnd() ? 0 : state->unread;
        if (state != states.constEnd() && state->lastMessageAt)
            record["last_message_at"] = *state->lastMessageAt;
    }
}
