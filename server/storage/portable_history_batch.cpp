/*
 * Reads one batch of a chat's messages through Qt's SQL layer and hands each row to the callback
 * as a view of UTF-8 bytes. The batch's `after` position goes into the query and is then
 * overwritten by each row read, so it carries the progress back to the caller.
 */
#include "storage/history_batch.h"
#include "storage/sql_query.h"

#include <array>

int readPortableBatch(Database& db, HistoryBatch& batch, int maxRows, const HistoryRow& row,
                      bool* stopped) {
    SqlQuery q(db, QString::fromLatin1(kHistoryBatchSql));
    q.bind(QString::fromUtf8(batch.chatType))
        .bind(QString::fromUtf8(batch.chatId))
        .bind(batch.after.createdAt)
        .bind(batch.after.seq)
        .bind(batch.last.createdAt)
        .bind(batch.last.seq)
        .bind(maxRows)
        .exec();
    int rows = 0;
    *stopped = false;
    std::array<QByteArray, 8> texts; // alive until the next row, as the views promise
    // Refilling a slot ends the views of the previous row. Slots differ from columns at the end,
    // because columns 6 and 7 are numbers: columns 8 and 9 use slots 6 and 7.
    const auto text = [&](int column, int slot) {
        texts[size_t(slot)] = q.text(column).toUtf8();
        return std::string_view(texts[size_t(slot)].constData(),
                                size_t(texts[size_t(slot)].size()));
    };
    while (!*stopped && q.next()) {
        MessageRowView view;
        view.id = text(0, 0);
        view.chatId = text(1, 1);
        view.chatType = text(2, 2);
        view.senderId = text(3, 3);
        view.senderName = text(4, 4);
        view.text = text(5, 5);
        view.createdAt = q.integer(6);
        view.edited = q.integer(7) != 0;
        if (!q.value(8).isNull())
            view.replyTo = text(8, 6);
        if (!q.value(9).isNull())
            view.replyText = text(9, 7);
        // Moved before the callback runs, so a row on which it stops counts as read.
        batch.after = {view.createdAt, q.integer(10)};
        ++rows;
        *stopped = !row(view);
    }
    return rows;
}
