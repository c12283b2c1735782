#pragma once

#include "events/event_log.h"
#include "http/json.h"
#include "storage/chat_read_repository.h"
#include "storage/database.h"
#include "storage/group_repository.h"
#include "storage/message_cursor.h"
#include "storage/records.h"

#include <QSqlDatabase>
#include <QStringList>
#include <functional>

// Who learns of which change on their own stream, and with what: every member of a chat
// of its messages (with the member's unread count after it), both ends of a friend
// request or friendship, every member of a new server, and a reader of their own reads.
// Each call runs inside the change's transaction.
class UserEvents {
public:
    using Batch = EventBatch;

    UserEvents(Database& db, EventLog& log, ChatReadRepository& reads, GroupRepository& groups)
        : _db(db), _log(log), _reads(reads), _groups(groups) {}

    QSqlDatabase connection() const { return _db.connection(); }
    EventLog& log() { return _log; }

    // `record` is the message's JSON text as the rooms get it.
    void messagePosted(Batch& batch, const Message& m, const QByteArray& record);
    void messageEdited(Batch& batch, const Message& m);
    void messageDeleted(Batch& batch, const Message& m, const HistoryPosition& at);
    void chatRead(Batch& batch, const QString& userId, const QString& chatType,
                  const QString& chatId, const QString& messageId, int unread);
    // `state`: "sent" (to the addressee), "accepted" or "declined" (to both).
    void friendRequest(Batch& batch, const FriendRequest& request, const char* state);
    void friendRemoved(Batch& batch, const QString& a, const QString& b);
    void groupAdded(Batch& batch, const Group& group);

    // Adds each listed chat's "unread_count" and "last_message_at" to its record under
    // `listKey`, and the log's "seq" to the answer; `chatIdOf` names a record's chat.
    void addChatStates(Json& answer, const char* listKey, const QString& userId,
                       const QString& chatType,
                       const std::function<QString(const Json&)>& chatIdOf) const;

private:
    QStringList _membersOf(const QString& chatType, const QString& chatId) const;
    void _record(Batch& batch, const QString& userId, const Json& event);

    Database& _db;
    EventLog& _log;
    ChatReadRepository& _reads;
    GroupRepository& _groups;
};
