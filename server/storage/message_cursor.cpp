/*
 * Walks a range of history by keeping the position of the last row handed over and asking for the
 * rows after it, with the reader that suits the database.
 */
#include "storage/message_cursor.h"

#include "storage/history_batch.h"

#include <limits>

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
    HistoryBatch batch{_chatType, _chatId, _after, *_last};
    bool stopped = false;
    const int rows = _db.dialect().isPostgres()
                         ? readPortableBatch(_db, batch, maxRows, row, &stopped)
                         : readSqliteBatch(_db, batch, maxRows, row, &stopped);
    _after = batch.after;
    // A short batch means the range is used up. A full one proves nothing: 4 rows read 2 at a time
    // need a third, empty read to end. A stop keeps the range open, so the next call goes on after
    // the last row.
    if (!stopped && rows < maxRows)
        _last.reset();
    return _last.has_value();
}
