/*
 * Builds the whole database schema as lists of SQL statements, one list per migration, for SQLite
 * and for PostgreSQL. The shared statements are written once and completed with column types taken
 * from the dialect; just the text search differs as a whole, so the last list is chosen by
 * dialect. Nothing is executed here: the lists are built on the first request, kept for the life
 * of the program and handed out by reference. A list's place is its version number, so both
 * dialects hold the same number of lists, and a statement's place within its list matters as well.
 */
#include "storage/schema.h"

namespace {

// The order inside a list is part of the result: users comes first because later tables reference
// it, and an index or trigger follows its table. In the SQLite search list the final 'rebuild'
// indexes messages stored before the migration, while the triggers cover later changes.
// message_words keeps no text of its own, so removing an entry needs the exact old text. When the
// message with seq 7 changes from "hello" to "world", the trigger first deletes row 7 with
// "hello", then inserts row 7 with "world"; without the first step, searches would still match the
// old trigrams.
std::vector<QStringList> written(const SqlDialect& d) {
    // Needed for times and sequence numbers, because a PostgreSQL INTEGER ends at 2,147,483,647
    // while SQLite's holds 64 bits. Columns written as plain INTEGER, such as position, edited,
    // failures and unread_count, are therefore 32 bits wide on PostgreSQL, and code reading or
    // writing them must stay within that range on both databases.
    const QString int64 = d.int64();
    // Appended directly after "NOT NULL" with no comma between, so the text must either be empty
    // or bring its own leading comma. It has to stay ahead of the table constraints: friendships
    // and friend_requests continue with a comma and then PRIMARY KEY or UNIQUE, and SQLite accepts
    // no column after those. The messages table goes without it, since its seq key already records
    // the order of insertion.
    const QString ordered = d.insertionOrderColumn();
    // Deleting a user takes along sessions, friendships, requests, memberships, the avatar, events
    // and read marks, but messages.sender_id and chat_groups.owner_id have no cascade: with
    // foreign keys enforced, a user who sent a message or owns a group cannot be deleted before
    // those rows are gone. Tables keyed by chat_id or room_id declare no reference for it, so the
    // database does not clear them with a group. The messages_by_chat index starts with the two
    // columns that pick a chat and ends with created_at and seq, so one chat's rows can be read in
    // time order without sorting, seq settling equal times.
    return {
        {
            QStringLiteral("CREATE TABLE users ("
                           " id TEXT PRIMARY KEY,"
                           " name TEXT NOT NULL,"
                           " username TEXT,"
                           " email TEXT NOT NULL,"
                           " email_key TEXT NOT NULL UNIQUE,"
                           " password_hash TEXT NOT NULL,"
                           " avatar_url TEXT,"
                           " status TEXT,"
                           " created_at ") +
                int64 + " NOT NULL" + ordered + ")",
            QStringLiteral("CREATE TABLE sessions ("
                           " token_hash TEXT PRIMARY KEY,"
                           " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " created_at ") +
                int64 + " NOT NULL)",
            QStringLiteral("CREATE TABLE friendships ("
                           " user_low TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " user_high TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " created_at ") +
                int64 + " NOT NULL" + ordered +
                ","
                " PRIMARY KEY (user_low, user_high))",
            QStringLiteral("CREATE TABLE friend_requests ("
                           " id TEXT PRIMARY KEY,"
                           " from_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " to_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " created_at ") +
                int64 + " NOT NULL" + ordered +
                ","
                " UNIQUE (from_id, to_id))",
            QStringLiteral("CREATE TABLE chat_groups ("
                           " id TEXT PRIMARY KEY,"
                           " name TEXT NOT NULL,"
                           " owner_id TEXT NOT NULL REFERENCES users(id),"
                           " created_at ") +
                int64 + " NOT NULL" + ordered + ")",
            QStringLiteral("CREATE TABLE group_members ("
                           " group_id TEXT NOT NULL REFERENCES chat_groups(id) ON DELETE CASCADE,"
                           " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " position INTEGER NOT NULL,"
                           " PRIMARY KEY (group_id, user_id))"),
            QStringLiteral("CREATE INDEX group_members_by_user ON group_members(user_id)"),
            QStringLiteral("CREATE TABLE messages ("
                           " seq ") +
                d.serialKey() +
                QStringLiteral(","
                               " id TEXT NOT NULL UNIQUE,"
                               " chat_id TEXT NOT NULL,"
                               " chat_type TEXT NOT NULL,"
                               " sender_id TEXT NOT NULL REFERENCES users(id),"
                               " sender_name TEXT NOT NULL,"
                               " text TEXT NOT NULL,"
                               " created_at ") +
                int64 +
                QStringLiteral(" NOT NULL,"
                               " edited INTEGER NOT NULL DEFAULT 0,"
                               " reply_to TEXT,"
                               " reply_text TEXT)"),
            QStringLiteral("CREATE INDEX messages_by_chat ON messages(chat_type, chat_id, "
                           "created_at, seq)"),
        },
        {
            // Avatars are stored here once, no longer inside every record that names the user.
            QStringLiteral("CREATE TABLE avatars ("
                           " user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                           " type TEXT NOT NULL,"
                           " digest TEXT NOT NULL,"
                           " bytes ") +
                d.bytes() + " NOT NULL)",
        },
        {
            // Failed sign-ins, shared by every instance over the same database.
            QStringLiteral("CREATE TABLE sign_in_failures ("
                           " counter TEXT PRIMARY KEY,"
                           " failures INTEGER NOT NULL,"
                           " window_start ") +
                int64 +
                " NOT NULL,"
                " last_failure " +
                int64 + " NOT NULL)",
            QStringLiteral("CREATE INDEX sign_in_failures_by_window ON "
                           "sign_in_failures(window_start)"),
        },
        {
            // The user stream: each user's last sequence number, bumped in the transaction
            // that stores the change, so that any number of instances share one order.
            QStringLiteral("CREATE TABLE user_event_heads ("
                           " user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                           " last_seq ") +
                int64 + " NOT NULL)",
            QStringLiteral("CREATE TABLE user_events ("
                           " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " seq ") +
                int64 + " NOT NULL, body TEXT NOT NULL, created_at " + int64 +
                " NOT NULL, PRIMARY KEY (user_id, seq))",
            // How far each member has read each chat, with what is unread after it.
            QStringLiteral("CREATE TABLE chat_reads ("
                           " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " chat_type TEXT NOT NULL,"
                           " chat_id TEXT NOT NULL,"
                           " read_message_id TEXT,"
                           " read_created_at ") +
                int64 + " NOT NULL DEFAULT 0, read_seq " + int64 +
                " NOT NULL DEFAULT 0, unread_count INTEGER NOT NULL DEFAULT 0, last_message_at " +
                int64 + ", PRIMARY KEY (user_id, chat_type, chat_id))",
        },
        {
            // Each chat room's events under the room's own numbers, so that an instance
            // relays another's events in order and a client catches up by its cursor.
            QStringLiteral("CREATE TABLE room_event_heads ("
                           " room_id TEXT PRIMARY KEY,"
                           " last_seq ") +
                int64 + " NOT NULL)",
            QStringLiteral("CREATE TABLE room_events ("
                           " room_id TEXT NOT NULL,"
                           " seq ") +
                int64 + " NOT NULL, body TEXT NOT NULL, created_at " + int64 +
                " NOT NULL, PRIMARY KEY (room_id, seq))",
            // Voice rooms across instances: who is in which room through which instance,
            // the instances that are alive, and signalling on its way to another instance.
            QStringLiteral("CREATE TABLE server_instances ("
                           " id TEXT PRIMARY KEY,"
                           " seen_at ") +
                int64 + " NOT NULL)",
            QStringLiteral("CREATE TABLE voice_members ("
                           " room_id TEXT NOT NULL,"
                           " uid TEXT NOT NULL,"
                           " instance_id TEXT NOT NULL,"
                           " joined ") +
                int64 + " NOT NULL, PRIMARY KEY (room_id, uid))",
            QStringLiteral("CREATE TABLE voice_signals ("
                           " id ") +
                d.serialKey() +
                ", room_id TEXT NOT NULL, to_uid TEXT NOT NULL, body TEXT NOT NULL, created_at " +
                int64 + " NOT NULL)",
        },
        // A text index for the search in a chat: it answers substrings, not words, as the
        // search compares. SQLite keeps trigrams of the text beside the table and follows
        // every change of it; PostgreSQL indexes the trigrams of the lower-cased text.
        d.isPostgres()
            ? QStringList{QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm"),
                          QStringLiteral("CREATE INDEX messages_text_trigrams ON messages USING "
                                         "gin (lower(text) gin_trgm_ops)")}
            : QStringList{
                  QStringLiteral("CREATE VIRTUAL TABLE message_words USING fts5(text, "
                                 "content='messages', content_rowid='seq', tokenize='trigram')"),
                  QStringLiteral("CREATE TRIGGER message_words_added AFTER INSERT ON messages "
                                 "BEGIN INSERT INTO message_words(rowid, text) VALUES (new.seq, "
                                 "new.text); END"),
                  QStringLiteral("CREATE TRIGGER message_words_removed AFTER DELETE ON messages "
                                 "BEGIN INSERT INTO message_words(message_words, rowid, text) "
                                 "VALUES ('delete', old.seq, old.text); END"),
                  QStringLiteral("CREATE TRIGGER message_words_changed AFTER UPDATE OF text ON "
                                 "messages BEGIN INSERT INTO message_words(message_words, rowid, "
                                 "text) VALUES ('delete', old.seq, old.text); INSERT INTO "
                                 "message_words(rowid, text) VALUES (new.seq, new.text); END"),
                  QStringLiteral("INSERT INTO message_words(message_words) VALUES ('rebuild')"),
              },
    };
}

} // namespace

// The returned reference stays valid until the program ends. Migration N sits at index N-1:
// sign_in_failures, for example, arrives with version 3 and is found at index 2.
const std::vector<QStringList>& schemaMigrations(const SqlDialect& dialect) {
    // Made from a fixed kind, not from the argument, because a static is initialised once: with
    // `dialect` here, the first caller's choice would be served to everyone after it. Both lists
    // are built on the first call, whichever is asked for, and C++ makes that initialisation
    // happen once even when threads arrive together.
    static const std::vector<QStringList> sqlite = written(SqlDialect(SqlDialect::Kind::Sqlite));
    static const std::vector<QStringList> postgres =
        written(SqlDialect(SqlDialect::Kind::Postgres));
    return dialect.isPostgres() ? postgres : sqlite;
}
