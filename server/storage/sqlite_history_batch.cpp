/*
 * Reads one batch of a chat's messages straight through the SQLite C API, on the connection Qt
 * already holds. Rows reach the callback as views into SQLite's own memory, so no text is copied,
 * but a view is valid only until the callback returns. Each row also moves the batch's `after`
 * position.
 */
#include "storage/history_batch.h"
#include "storage/storage_error.h"

#include <QSqlDriver>
#include <QVariant>
#include <memory>
#include <sqlite3.h>

namespace {

sqlite3* handleOf(const QSqlDatabase& db) {
    // The handle is borrowed: Qt opened the connection and closes it.
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw StorageError("the message cursor needs an SQLite connection");
    return *static_cast<sqlite3* const*>(handle.constData());
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The text is fetched before its size, so that the byte count refers to the UTF-8 form. NULL gives
// an empty view.
std::string_view textOf(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string_view(text, size_t(sqlite3_column_bytes(statement, column)))
                : std::string_view();
}

// The type is asked first, because SQLite leaves it undefined once a read has converted the value.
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

} // namespace

int readSqliteBatch(Database& database, HistoryBatch& batch, int maxRows, const HistoryRow& row,
                    bool* stopped) {
    sqlite3* db = handleOf(database.connection());
    sqlite3_stmt* raw = nullptr;
    check(db, sqlite3_prepare_v2(db, kHistoryBatchSql, -1, &raw, nullptr));
    // Owns the statement before the first bind, so a throwing check still finalizes it.
    const Statement statement(raw);
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy; the batch's chatType and
    // chatId must stay unchanged until the reading ends.
    check(db, sqlite3_bind_text(raw, 1, batch.chatType.constData(), int(batch.chatType.size()),
                                SQLITE_STATIC));
    check(db, sqlite3_bind_text(raw, 2, batch.chatId.constData(), int(batch.chatId.size()),
                                SQLITE_STATIC));
    check(db, sqlite3_bind_int64(raw, 3, batch.after.createdAt));
    check(db, sqlite3_bind_int64(raw, 4, batch.after.seq));
    check(db, sqlite3_bind_int64(raw, 5, batch.last.createdAt));
    check(db, sqlite3_bind_int64(raw, 6, batch.last.seq));
    check(db, sqlite3_bind_int(raw, 7, maxRows));
    int rows = 0;
    *stopped = false;
    int status = SQLITE_DONE;
    while (!*stopped && (status = sqlite3_step(raw)) == SQLITE_ROW) {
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
        batch.after = {view.createdAt, sqlite3_column_int64(raw, 10)};
        ++rows;
        *stopped = !row(view);
    }
    // SQLITE_ROW remains when the callback stopped the loop, which is no failure.
    if (status != SQLITE_DONE && status != SQLITE_ROW)
        check(db, status);
    return rows;
}
