#include "storage/message_cursor.h"

#include "storage/storage_error.h"

#include <QSqlDriver>
#include <QVariant>
#include <limits>
#include <memory>
#include <sqlite3.h>

namespace {

sqlite3* handleOf(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw StorageError("the message cursor needs an SQLite connection");
    return *static_cast<sqlite3* const*>(handle.constData());
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

std::string_view textOf(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string_view(text, size_t(sqlite3_column_bytes(statement, column)))
                : std::string_view();
}

std::optional<std::string_view> optionalTextOf(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::nullopt;
    return textOf(statement, column);
}

void check(sqlite3* db, int status) {
    if (status != SQLITE_OK)
        throw StorageError(std::string("history read failed: ") + sqlite3_errmsg(db),
                           StorageError::kindOf(status, sqlite3_system_errno(db)));
}

constexpr const char* kBatch =
    "SELECT id, chat_id, chat_type, sender_id, sender_name, text, created_at, edited, "
    "reply_to, reply_text, seq FROM messages WHERE chat_type = ?1 AND chat_id = ?2 "
    "AND (created_at, seq) > (?3, ?4) AND (created_at, seq) <= (?5, ?6) "
    "ORDER BY created_at, seq LIMIT ?7";

} // namespace

MessageCursor::MessageCursor(Database& db, const QString& chatType, const QString& chatId,
                             std::optional<HistoryPosition> after,
                             std::optional<HistoryPosition> last)
    : _db(db), _chatType(chatType.toUtf8()), _chatId(chatId.toUtf8()),
      _after(after.value_or(
          HistoryPosition{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min()})),
      _last(last) {}

bool MessageCursor::read(int maxRows, const std::function<bool(const MessageRowView&)>& row) {
    if (!_last)
        return false;
    sqlite3* db = handleOf(_db.connection());
    sqlite3_stmt* raw = nullptr;
    check(db, sqlite3_prepare_v2(db, kBatch, -1, &raw, nullptr));
    const Statement statement(raw);
    check(db,
          sqlite3_bind_text(raw, 1, _chatType.constData(), int(_chatType.size()), SQLITE_STATIC));
    check(db, sqlite3_bind_text(raw, 2, _chatId.constData(), int(_chatId.size()), SQLITE_STATIC));
    check(db, sqlite3_bind_int64(raw, 3, _after.createdAt));
    check(db, sqlite3_bind_int64(raw, 4, _after.seq));
    check(db, sqlite3_bind_int64(raw, 5, _last->createdAt));
    check(db, sqlite3_bind_int64(raw, 6, _last->seq));
    check(db, sqlite3_bind_int(raw, 7, maxRows));
    int rows = 0;
    bool more = true;
    int status = SQLITE_DONE;
    while (more && (status = sqlite3_step(raw)) == SQLITE_ROW) {
        MessageRowView view;
        view.id = textOf(raw, 0);
        view.chatId = textOf(raw, 1);
        view.chatType = textOf(raw, 2);
        view.senderId = textOf(raw, 3);
        view.senderName = textOf(raw, 4);
        view.text = textOf(raw, 5);
        view.createdAt = sqlite3_column_int64(raw, 6);
        view.edited = sqlite3_column_int64(raw, 7) != 0;
        view.replyTo = optionalTextOf(raw, 8);
        view.replyText = optionalTextOf(raw, 9);
        _after = {view.createdAt, sqlite3_column_int64(raw, 10)};
        ++rows;
        more = row(view);
    }
    if (status != SQLITE_DONE && status != SQLITE_ROW)
        check(db, status);
    if (more && rows < maxRows)
        _last.reset();
    return _last.has_value();
}
