#pragma once

#include "storage/database.h"
#include "storage/message_cursor.h"

#include <QByteArray>
#include <functional>

// One batch of a history read: the rows after `after` up to `last`, oldest first, at most
// maxRows. Moves `after` past each row handed over; returns how many were handed over,
// and sets *stopped when `row` asked to stop.
struct HistoryBatch {
    QByteArray chatType;
    QByteArray chatId;
    HistoryPosition after;
    HistoryPosition last;
};
using HistoryRow = std::function<bool(const MessageRowView&)>;

// Straight from SQLite's rows, as the UTF-8 it keeps: no copy per row.
int readSqliteBatch(Database& db, HistoryBatch& batch, int maxRows, const HistoryRow& row,
                    bool* stopped);
// Through Qt SQL, on any database.
int readPortableBatch(Database& db, HistoryBatch& batch, int maxRows, const HistoryRow& row,
                      bool* stopped);

inline constexpr const char* kHistoryBatchSql =
    "SELECT id, chat_id, chat_type, sender_id, sender_name, text, created_at, edited, "
    "reply_to, reply_text, seq FROM messages WHERE chat_type = ? AND chat_id = ? "
    "AND (created_at, seq) > (?, ?) AND (created_at, seq) <= (?, ?) "
    "ORDER BY created_at, seq LIMIT ?";
